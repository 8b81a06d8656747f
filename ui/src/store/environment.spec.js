import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createEnvironment } from './environment.js';

function setup(fields = {}, answers = {}) {
  const state = reactive({
    envStatus: null,
    envFullChecked: false,
    installing: false,
    installLog: [],
    messages: [],
    _installMsgId: null,
    ...fields,
  });
  const invoke = vi.fn(async (command) => {
    const answer = answers[command];
    return typeof answer === 'function' ? answer() : answer;
  });
  const store = { state, invoke, follow: vi.fn() };
  return { state, invoke, store, env: createEnvironment(store) };
}

describe('environment dot', () => {
  const ok = { python_ok: true, velmir_ok: true, deps_ok: true, python_version: '3.11.2' };
  it.each([
    [{ installing: true, envStatus: ok }, 'env-dot-yellow', 'Installing dependencies...'],
    [{ envStatus: ok }, 'env-dot-green', 'Environment ready (3.11.2)'],
    [
      { envStatus: { python_ok: true, python_version: '3.12' } },
      'env-dot-yellow',
      'Environment OK (quick check) - 3.12',
    ],
    [
      { envFullChecked: true, envStatus: { python_ok: true, velmir_ok: true } },
      'env-dot-yellow',
      'Missing Python dependencies',
    ],
    [
      { envFullChecked: true, envStatus: { python_ok: true } },
      'env-dot-yellow',
      'Velmir package not detected',
    ],
    [
      { envStatus: { python_ok: false, python_version: '3.8.1' } },
      'env-dot-red',
      'Python not detected (3.8.1)',
    ],
    [
      { envStatus: { python_ok: false, python_version: '' } },
      'env-dot-red',
      'Python not detected (not detected)',
    ],
  ])('%j', (fields, cls, title) => {
    expect(setup(fields).env.envDot()).toEqual([cls, title]);
  });
});

describe('install progress', () => {
  it('starts the log, follows the chat notice and keeps the last 100 lines past 200', () => {
    const { state, env, store } = setup({
      _installMsgId: 7,
      messages: [{ id: 7, role: 'system', content: '⚙ Installing Python dependencies...' }],
    });
    env.onInstallProgress({ payload: { step: 'start', message: 'pip' } });
    env.onInstallProgress({ payload: { step: 'progress', message: 'Collecting x' } });
    env.onInstallProgress({ payload: { step: 'progress', message: '' } });
    expect(state.installLog).toEqual(['▶ pip', 'Collecting x']);
    expect(state.messages[0].content).toBe('⚙ Installing Python dependencies...\n  → Collecting x');
    expect(store.follow).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 199; i += 1)
      env.onInstallProgress({ payload: { step: 'progress', message: `l${i}` } });
    expect(state.installLog).toHaveLength(100);
    expect(state.installLog.at(-1)).toBe('l198');
  });
});

describe('checkAndInstallDeps', () => {
  it.each([
    ['ready at once', [{ python_ok: true, velmir_ok: true, deps_ok: true }], true, false],
    [
      'installs, then checks again',
      [{ python_ok: true }, { python_ok: true, velmir_ok: true, deps_ok: true }],
      true,
      true,
    ],
    ['no Python', [{ python_ok: false }], false, false],
  ])('%s', async (_, statuses, ready, installed) => {
    const queue = [...statuses];
    const { invoke, env, state } = setup(
      {},
      { check_environment: () => queue.shift(), install_dependencies: null },
    );
    expect(await env.checkAndInstallDeps()).toBe(ready);
    expect(invoke.mock.calls.some(([c]) => c === 'install_dependencies')).toBe(installed);
    expect(state).toMatchObject({ envFullChecked: true, installing: false });
  });
});
