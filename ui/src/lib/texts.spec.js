import { describe, expect, it } from 'vitest';
import { TEXTS, translate } from './texts.js';

describe('text table', () => {
  it('holds each key with an English and a Chinese text', () => {
    expect(TEXTS.size).toBeGreaterThan(0);
    for (const [key, entry] of TEXTS) {
      expect(entry.en, key).toMatch(/\S/);
      expect(entry.zh, key).toMatch(/\S/);
    }
  });

  it.each([
    ['zh', 'Main Model', '主模型'],
    ['en', 'Main Model', 'Main Model'],
    ['', 'Main Model', 'Main Model'],
    [undefined, 'Sessions', 'Sessions'],
    ['zh', 'Sessions', '会话'],
    ['zh', 'Max Tokens', '单次输出 Max Tokens'],
    ['zh', 'Show', '显示'],
    ['zh', 'more models', '个更多模型'],
    ['zh', 'API Key', 'API Key'],
    ['zh', '中文', '中文'],
    ['en', 'Enable Fallback Scrape', 'Fallback Scrape'],
    ['zh', 'Enable Fallback Scrape', '兜底抓取'],
    ['en', 'Skill Name', 'Name'],
    ['en', 'No user skills yet', 'No user skills yet. Click "+ Add Skill" to create one.'],
    ['zh', 'Restart Velmir after modifying config or skills', '修改配置或 skills 后需重启 Velmir 客户端生效'],
    ['en', 'Window Ratio', 'Window Ratio'],
    ['zh', 'Window Ratio', 'Window Ratio'],
    ['fr', 'Main Model', 'Main Model'],
  ])('%s: %j → %j', (language, key, text) => {
    expect(translate(language, key)).toBe(text);
  });

  it('names the client by its product name in every disclaimer paragraph', () => {
    for (let i = 1; i <= 6; i += 1) {
      expect(translate('en', `Disclaimer Text ${i}`)).toContain('Velmir');
      expect(translate('zh', `Disclaimer Text ${i}`)).toContain('Velmir');
    }
  });
});
