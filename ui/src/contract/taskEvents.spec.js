import { describe, expect, it } from 'vitest';
import table from '../../../docs/sessions-and-tasks.md?raw';
import taskOutput from '../../../src/commands/tasks/task_output.cpp?raw';
import chatEvents from '../store/chatEvents.js?raw';

// The rows of the "Task events" table: each type named in a row's first cell, who emits it and what the
// page does with it.
function taskEventRows(markdown) {
  const section = markdown.split(/^## Task events$/m)[1]?.split(/^##+ /m)[0] ?? '';
  const rows = [];
  for (const line of section.split('\n')) {
    const cells = line.split('|').map((c) => c.trim());
    if (cells.length < 5 || !cells[1].includes('`')) continue;
    for (const [, type] of cells[1].matchAll(/`(\w+)`/g)) rows.push({ type, by: cells[2], page: cells[4] });
  }
  return rows;
}

const rows = taskEventRows(table);
const listed = new Set(rows.map((r) => r.type));

describe('the task events table', () => {
  it('lists every type the page handles, and the page handles every type it lists', () => {
    const handled = new Set([...chatEvents.matchAll(/case '(\w+)':/g)].map((m) => m[1]));
    expect(handled.size).toBeGreaterThan(10);
    for (const type of handled) expect(listed.has(type), `${type} is handled but not listed`).toBe(true);
    // A listed type the page does nothing with says so in the table.
    for (const { type, page } of rows) {
      if (!handled.has(type))
        expect(page, `${type} is listed but ignored without saying so`).toMatch(/^ignored/);
    }
  });

  it("marks as the client's own exactly the types the runner keeps from the agent", () => {
    const own = rows.filter((r) => /tagged|runner only/.test(r.by)).map((r) => r.type);
    const core = taskOutput
      .match(/kClientTypes = \{([^}]*)\}/)[1]
      .match(/"(\w+)"/g)
      .map((s) => s.slice(1, -1));
    expect([...new Set(own)].sort()).toEqual([...core].sort());
  });
});
