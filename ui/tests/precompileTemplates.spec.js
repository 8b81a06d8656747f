// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { compileTemplateString } from '../build-tools/precompileTemplates.js';

describe('template precompilation', () => {
  it('replaces the template with a render function and keeps the rest of the module', () => {
    const source =
      'export default {\n  name: \'X\',\n  template: `<p :title="a">{{ b }} C:\\\\x \\` \\$</p>`,\n};\n';
    const out = compileTemplateString(source, 'X.js');
    expect(out).toContain('render: __templateRender');
    expect(out).not.toContain('template:');
    expect(out).toContain("name: 'X'");
    expect(out).toMatch(/^function __templateRender\(/m);
    // Escapes are read as the template literal would read them.
    expect(out).toContain('C:\\\\x ` $');
  });

  it('leaves modules without a template alone', () => {
    expect(compileTemplateString('export const a = `x`;', 'a.js')).toBeNull();
  });

  it.each([
    ['an interpolation', 'template: `<p>${x}</p>`'],
    ['an unsupported escape', 'template: `<p>\\n</p>`'],
    ['an unterminated literal', 'template: `<p>'],
    ['two templates', 'a: { template: `<p/>` }, b: { template: `<i/>` }'],
    ['a template error', 'template: `<p v-if></p>`'],
  ])('refuses %s', (_name, source) => {
    expect(() => compileTemplateString(`export default { ${source} };`, 'bad.js')).toThrow(/bad\.js/);
  });
});
