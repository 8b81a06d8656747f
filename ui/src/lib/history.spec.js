import { describe, expect, it } from 'vitest';
import { parseAssistantText, rebuildHistory } from './history.js';

const renderMd = (text) => `<md>${text}</md>`;
let lastId = 0;
const rebuild = (stored) =>
  rebuildHistory(stored, { renderMd, now: () => 1, newId: () => (lastId += 1) + 0.5 });
const view = (entries) =>
  entries.map((e) =>
    e.role === 'user' ? ['user', e.content] : [e.role, e.items.map((i) => [i.type, i.content])],
  );

describe('parseAssistantText', () => {
  it.each([
    ['plain', 'Hello\nworld', [['thought', 'Hello\nworld', true]]],
    [
      'thinking marker line is dropped',
      '💭 Thinking process:\nhmm\n\nThought: do it',
      [
        ['thinking', 'hmm\n', false],
        ['thought', 'do it', true],
      ],
    ],
    ['thought of a thinking marker', 'Thought: 💭 思考过程\n甲', [['thinking', '甲', false]]],
    [
      'action with its input lines',
      'Action: shell\nAction Input: {"cmd": "ls"}\nInput: more',
      [['action', 'Action: shell\nAction Input: {"cmd": "ls"}\nInput: more', false]],
    ],
    ['stray input line is dropped', 'Input: x', []],
    [
      'observation starts',
      'Observation: a\n📋 Observation b\n📤 Output: c\n🔧 Executing command: d',
      [
        ['observation', 'Observation: a', false],
        ['observation', '📋 Observation b', false],
        ['observation', '📤 Output: c', false],
        ['observation', '🔧 Executing command: d', false],
      ],
    ],
    [
      'done',
      'text\n✅ Task completed',
      [
        ['thought', 'text', true],
        ['done', '✅ Task completed', false],
      ],
    ],
    ['blank parts are dropped', 'Thought:   \n\nAction: x', [['action', 'Action: x', false]]],
    ['empty', '', []],
  ])('%s', (_, text, parts) => {
    expect(parseAssistantText(text).map((p) => [p.type, p.content, p._expanded])).toEqual(parts);
  });
});

describe('rebuildHistory', () => {
  it('rebuilds a task with tools, a final thought and the completion', () => {
    const entries = rebuild([
      { role: 'system', content: 'sys' },
      { role: 'user', content: 'fix it', timestamp: 100 },
      {
        role: 'assistant',
        content: '',
        reasoning_content: 'I should list files',
        tool_calls: [{ function: { name: 'shell', arguments: '{"cmd":"ls"}' } }],
        timestamp: 101,
      },
      { role: 'tool', content: '{"stdout": "a.py\\n"}', timestamp: 102 },
      { role: 'assistant', content: 'Done.', timestamp: 103 },
      { role: 'assistant', content: '✅ Task completed', timestamp: 104 },
    ]);
    expect(view(entries)).toEqual([
      ['user', 'fix it'],
      [
        'history-block',
        [
          ['thinking', 'I should list files'],
          ['action', 'Action: shell\nAction Input: {"cmd":"ls"}'],
          ['observation', 'a.py'],
        ],
      ],
      ['history-block', [['thought', 'Done.']]],
      ['history-block', [['done', '✅ Task completed']]],
    ]);
    expect(entries[0].createdAt).toBe(100);
    expect(entries[1].items.map((i) => [i.createdAt, i._expanded])).toEqual([
      [101, false],
      [101, false],
      [102, false],
    ]);
    expect(entries[3].items[0]).toMatchObject({ createdAt: 104, _expanded: false });
  });

  it('shows a thought once however often it is stored, and never beside the same thinking', () => {
    const entries = rebuild([
      { role: 'assistant', content: 'Same thought', tool_calls: [{ function: { name: 'a' } }] },
      { role: 'tool', content: 'ok' },
      { role: 'assistant', content: 'Same thought' },
      {
        role: 'assistant',
        content: '💭 Thinking process:\nPlan\n\nThought: Plan',
        tool_calls: [{ function: {} }],
      },
    ]);
    expect(view(entries)).toEqual([
      [
        'history-block',
        [
          ['thought', 'Same thought'],
          ['action', 'Action: a\nAction Input: '],
          ['observation', 'ok'],
        ],
      ],
      [
        'history-block',
        [
          ['thinking', 'Plan'],
          ['action', 'Action: \nAction Input: '],
        ],
      ],
    ]);
    // Its Markdown is rendered when it is shown, not for every thought of the session.
    expect(entries[0].items[0]).toMatchObject({ _expanded: true });
    expect(entries[0].items[0]._mdHtml).toBeUndefined();
  });

  it('keeps only the last completion and skips roles it does not show', () => {
    const entries = rebuild([
      { role: 'assistant', content: '✅ Task completed', timestamp: 1 },
      { role: 'user', content: 'again' },
      { role: 'other', content: 'x' },
      {
        role: 'assistant',
        content: '✅ Task completed',
        tool_calls: [{ function: { name: 'f' } }],
        timestamp: 2,
      },
    ]);
    expect(view(entries)).toEqual([
      ['user', 'again'],
      ['history-block', [['action', 'Action: f\nAction Input: ']]],
      ['history-block', [['done', '✅ Task completed']]],
    ]);
    expect(entries[2].items[0].createdAt).toBe(2);
  });

  it.each([[[]], [null], [[{ role: 'user' }]]])('tolerates %j', (stored) => {
    expect(() => rebuild(stored)).not.toThrow();
  });
});
