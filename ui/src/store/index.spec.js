import { describe, expect, it } from 'vitest';
import { addArea, createAppStore } from './index.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

describe('store areas', () => {
  it('refuses a member that another area already defines', () => {
    const store = { state: {} };
    addArea(store, { openSettings() {} });
    expect(() => addArea(store, { closeSettings() {}, openSettings() {} })).toThrow(
      'store member "openSettings" is defined twice',
    );
    expect(() => addArea(store, { state: {} })).toThrow('"state"');
  });
});

describe('members of the current session', () => {
  // Session ids come from files in the project: "undefined" is one like any other.
  it('are empty while no session is open, whatever a session named "undefined" holds', () => {
    const coreApi = { invoke: checkedInvoke(), listen: async () => () => {} };
    const store = createAppStore({ coreApi });
    store.state.usageBySession.undefined = { cost: 1 };
    store.state.sessionToolBuilding.undefined = { name: 'shell', chars: 1, startedAt: 0 };
    expect(store.currentUsage).toBe(null);
    expect(store.currentToolBuilding).toBe(null);
    store.state.currentSession = { sessionId: 'undefined' };
    expect(store.currentUsage).toEqual({ cost: 1 });
    expect(store.currentToolBuilding?.name).toBe('shell');
  });
});
