import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import EnvBanners from './EnvBanners.vue';

const base = { minVersion: '3.10', installCmd: 'sudo apt install python3 python3-pip' };
const status = (fields) => ({ python_version: 'Python 3.11.2', ...fields });

function banners(props) {
  return mount(EnvBanners, { props: { ...base, ...props } });
}

describe('environment banners', () => {
  it.each([
    ['nothing before a status', null, true, ''],
    ['deps after a full check', status({ python_ok: true, velmir_ok: true, deps_ok: false }), true, 'deps'],
    [
      'deps when the package is missing',
      status({ python_ok: true, velmir_ok: false, deps_ok: true }),
      true,
      'deps',
    ],
    ['no deps banner after the quick check alone', status({ python_ok: true }), false, ''],
    ['nothing when ready', status({ python_ok: true, velmir_ok: true, deps_ok: true }), true, ''],
    ['python when none was found', status({ python_ok: false, python_version: '' }), false, 'python'],
  ])('%s', (_, st, fullChecked, which) => {
    const wrapper = banners({ status: st, fullChecked });
    const shown = wrapper.findAll('.env-banner');
    expect(shown.length).toBe(which ? 1 : 0);
    if (which) expect(shown[0].classes()).toContain(`env-banner-${which}`);
  });

  it('names the detected version and copies the install command', async () => {
    const wrapper = banners({ status: status({ python_ok: false, python_version: 'Python 3.8.1' }) });
    expect(wrapper.text()).toContain('Python 3.10+ is required (detected: Python 3.8.1)');
    expect(wrapper.text()).toContain('$ sudo apt install python3 python3-pip');
    await wrapper.find('[data-action="copy-install"]').trigger('click');
    expect(wrapper.emitted('copy')[0]).toEqual([base.installCmd]);
    await wrapper.setProps({ copied: base.installCmd });
    expect(wrapper.find('[data-action="copy-install"]').text()).toBe('Copied!');
  });

  it('disables Install while installing and folds the log', async () => {
    const wrapper = banners({
      status: status({ python_ok: true, velmir_ok: true, deps_ok: false }),
      fullChecked: true,
      installing: true,
      installLog: ['▶ start', 'Collecting velmir'],
    });
    const install = wrapper.find('[data-action="install-deps"]');
    expect(install.text()).toBe('Installing...');
    expect(install.attributes('disabled')).toBeDefined();
    expect(wrapper.findAll('.env-log-line').map((l) => l.text())).toEqual(['▶ start', 'Collecting velmir']);
    expect(wrapper.find('[data-action="toggle-log"]').text()).toBe('Hide Log');
    await wrapper.setProps({ showLog: false });
    expect(wrapper.find('.env-log').exists()).toBe(false);
    expect(wrapper.find('[data-action="toggle-log"]').text()).toBe('Show Log');
  });

  it('marks the lines that say why an install failed', () => {
    const wrapper = banners({
      status: status({ python_ok: true, velmir_ok: true, deps_ok: false }),
      fullChecked: true,
      installLog: ['▶ start', '✖ pip install 失败'],
    });
    const lines = wrapper.findAll('.env-log-line');
    expect(lines.map((l) => l.classes('env-log-error'))).toEqual([false, true]);
  });
});
