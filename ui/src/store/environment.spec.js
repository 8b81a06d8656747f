import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createEnvironment, envDot } from './environment.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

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
  const invoke = checkedInvoke(async (command) => {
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
    expect(envDot(setup(fields).state)).toEqual([cls, title]);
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

describe('the end of an install', () => {
  const mirror = '使用镜像源重试 (第2次)...';
  it.each([
    [
      'a failed install ends the log with the closing event and the reason the command gave',
      { step: 'error', message: '依赖安装失败，请手动执行：pip3 install velmir==1.8.18' },
      () => Promise.reject('pip install 失败'),
      ['✖ 依赖安装失败，请手动执行：pip3 install velmir==1.8.18', '✖ pip install 失败'],
    ],
    [
      'a reason the closing event already says is not repeated',
      { step: 'error', message: '部分依赖仍未安装成功' },
      () => Promise.reject(new Error('部分依赖仍未安装成功')),
      ['✖ 部分依赖仍未安装成功'],
    ],
    [
      'a finished install ends the log with its message',
      { step: 'done', message: '✅ 所有依赖安装完成，环境就绪！' },
      () => null,
      ['✅ 所有依赖安装完成，环境就绪！'],
    ],
  ])('%s', async (_, closing, answer, tail) => {
    const notice = { id: 7, role: 'system', content: '⚙ Installing Python dependencies...' };
    const { state, env } = setup(
      { _installMsgId: 7, messages: [notice] },
      {
        install_dependencies: () => {
          env.onInstallProgress({ payload: { step: 'start', message: 'pip' } });
          env.onInstallProgress({ payload: { step: 'progress', message: mirror } });
          env.onInstallProgress({ payload: closing });
          return answer();
        },
      },
    );
    await env.doInstallDeps();
    expect(state.installLog).toEqual(['▶ pip', mirror, ...tail]);
    expect(state.messages[0].content.split('\n  → ').slice(1)).toEqual([mirror, ...tail]);
    expect(state.installing).toBe(false);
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
