// The page reaches the native core only through the object the shell injects.
// Without it (a plain browser, tests) the stand-bys keep the page usable.

function bridge() {
  return typeof window !== 'undefined' ? window.__VELMIR__ : undefined;
}

export function invoke(command, args = {}) {
  const core = bridge()?.core;
  if (!core || typeof core.invoke !== 'function') return Promise.resolve({});
  return core.invoke(command, args);
}

export function listen(name, handler) {
  const event = bridge()?.event;
  if (!event || typeof event.listen !== 'function') return Promise.resolve(() => {});
  return event.listen(name, handler);
}

export function pageReady() {
  bridge()?.pageReady?.();
}
