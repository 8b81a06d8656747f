import { describe, expect, it } from 'vitest';
import { addArea } from './index.js';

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
