import { compile } from '@vue/compiler-dom';

// The root view and the components keep their templates as `template: \`...\`` strings. They are all
// compiled here, so the page ships Vue's runtime-only build: no compiler in the page, and a policy that
// never lets it turn text into code ('unsafe-eval').
const TEMPLATE_START = /\btemplate:\s*`/g;

// The cooked text of the template literal starting at `from` (just after its backtick), and where
// it ends. Only the escapes a template needs are taken: \\ \` \$.
function readTemplate(source, from, id) {
  let text = '';
  for (let i = from; i < source.length; i++) {
    const c = source[i];
    if (c === '`') return { text, end: i + 1 };
    if (c === '\\') {
      const next = source[i + 1];
      if (next !== '\\' && next !== '`' && next !== '$')
        throw new Error(`${id}: unsupported escape \\${next} in a template`);
      text += next;
      i++;
    } else if (c === '$' && source[i + 1] === '{') {
      throw new Error(`${id}: a template must be a plain string, without \${...}`);
    } else {
      text += c;
    }
  }
  throw new Error(`${id}: unterminated template`);
}

export function compileTemplateString(source, id) {
  const starts = [...source.matchAll(TEMPLATE_START)];
  if (starts.length === 0) return null;
  if (starts.length > 1) throw new Error(`${id}: one template per module`);
  const start = starts[0].index;
  const { text: template, end } = readTemplate(source, start + starts[0][0].length, id);
  const { code } = compile(template, {
    mode: 'module',
    prefixIdentifiers: true,
    hoistStatic: true,
    cacheHandlers: true,
    onError(error) {
      throw new Error(`${id}: template: ${error.message}`);
    },
  });
  const render = code.replace(/^export function render\(/m, 'function __templateRender(');
  if (render === code) throw new Error(`${id}: unexpected compiler output`);
  return source.slice(0, start) + 'render: __templateRender' + source.slice(end) + '\n' + render;
}

export default function precompileTemplates() {
  return {
    name: 'velmir-precompile-templates',
    enforce: 'pre',
    transform(source, id) {
      if (!/\/src\/(App|components\/\w+)\.js$/.test(id)) return null;
      const code = compileTemplateString(source, id);
      return code === null ? null : { code, map: null };
    },
  };
}
