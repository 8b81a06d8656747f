// Where the configuration and the skills live, and how a skill is written.

const SKILLS_TREE = [
  'com.velmir/skills/',
  '└── my_skill/',
  '    ├── SKILL.md           # Skill documentation (required)',
  '    └── main.py            # Skill implementation (one or more)',
].join('\n');

const SKILL_TEMPLATE = [
  '## Description',
  'Brief description of what this skill does.',
  '',
  '## Parameters',
  '- param1: Description of param1',
  '- param2: Description of param2',
  '',
  '## Example',
  'run_skills("skill_name", {"param1": "value1", "param2": "value2"})',
].join('\n');

const PYTHON_SAMPLE = [
  'async def run(param1: str, param2: int = 10) -> dict:',
  '    """',
  '    Skill main function. Can be async or sync.',
  '    Multiple top-level functions supported (first = default).',
  '    """',
  '    result = f"{param1} processed {param2} times"',
  '    return {"success": True, "result": result}',
].join('\n');

const PROMPTS = [
  '"Create a skill called markdown_to_pdf that converts markdown files to PDF.',
  ' Put it in com.velmir/skills/ with SKILL.md and the implementation."',
  '',
  '"Create an image processing skill using PIL that resizes images',
  ' and converts them between formats."',
].join('\n');

const INIT_SAMPLE = [
  '# Project Instructions',
  '## Tech Stack',
  '- Python 3.12, FastAPI, PostgreSQL',
  '- Use async/await patterns',
  '',
  '## Code Style',
  '- Use ruff for formatting',
  '- Max line length: 100',
  '',
  '## Accounts & Resources',
  '- Test DB: postgresql://dev:dev@127.0.0.1:5432/app_test',
  '- Staging API: https://staging.example.com/api',
].join('\n');

// @vue/component
export default {
  name: 'HelpPage',
  props: {
    t: { type: Function, required: true },
  },
  emits: ['close'],
  data() {
    return {
      skillsTree: SKILLS_TREE,
      skillTemplate: SKILL_TEMPLATE,
      pythonSample: PYTHON_SAMPLE,
      prompts: PROMPTS,
      initSample: INIT_SAMPLE,
      builtinSkills: ['playwright', 'pandas', 'numpy'],
    };
  },
  template: `
    <div class="modal-overlay help-overlay" @mousedown.self="$emit('close')">
      <div class="modal doc-modal help-modal" role="dialog" aria-modal="true">
        <h2 class="modal-title">{{ t('Help & Documentation') }}</h2>
        <div class="modal-body doc-body">
          <section class="doc-section" data-section="config">
            <h3>{{ t('Config File') }} (velmir_config.yaml)</h3>
            <dl class="path-list">
              <dt>macOS:</dt>
              <dd><code>~/Library/Application Support/com.velmir/velmir_config.yaml</code>
                <div class="path-alt">/Users/YOUR_USERNAME/Library/Application Support/com.velmir/velmir_config.yaml</div></dd>
              <dt>Windows:</dt>
              <dd><code>%APPDATA%\\com.velmir\\velmir_config.yaml</code>
                <div class="path-alt">C:\\Users\\YOUR_USERNAME\\AppData\\Roaming\\com.velmir\\velmir_config.yaml</div></dd>
              <dt>Linux:</dt>
              <dd><code>~/.local/share/com.velmir/velmir_config.yaml</code>
                <div class="path-alt">$XDG_DATA_HOME/com.velmir/velmir_config.yaml when XDG_DATA_HOME is set</div></dd>
            </dl>
            <p class="doc-note">{{ t('Stores API keys, models, and other settings.') }}</p>
          </section>

          <section class="doc-section" data-section="builtin">
            <h3>{{ t('Built-in Skills') }}</h3>
            <p>{{ t('Shipped with Velmir. Auto-discovered on startup — no configuration needed.') }}</p>
            <div class="tag-list"><span v-for="s in builtinSkills" :key="s" class="tag">{{ s }}</span></div>
          </section>

          <section class="doc-section" data-section="user-skills">
            <h3>{{ t('User Skills') }}</h3>
            <p>{{ t('Add custom skills in the com.velmir/skills/ directory. They persist across updates.') }}</p>
            <dl class="path-list">
              <dt>macOS:</dt><dd><code>~/Library/Application Support/com.velmir/skills/</code></dd>
              <dt>Windows:</dt><dd><code>%APPDATA%\\com.velmir\\skills\\</code></dd>
              <dt>Linux:</dt><dd><code>~/.local/share/com.velmir/skills/</code>
                <div class="path-alt">$XDG_DATA_HOME/com.velmir/skills/ when XDG_DATA_HOME is set</div></dd>
            </dl>
            <pre class="doc-pre">{{ skillsTree }}</pre>
          </section>

          <section class="doc-section" data-section="template">
            <h3>SKILL.md {{ t('Template') }}</h3>
            <pre class="doc-pre">{{ skillTemplate }}</pre>
          </section>

          <section class="doc-section" data-section="python">
            <h3>{{ t('Python Implementation') }}</h3>
            <pre class="doc-pre">{{ pythonSample }}</pre>
          </section>

          <section class="doc-section" data-section="develop">
            <h3>{{ t('Develop Skills with Velmir') }}</h3>
            <p>{{ t('You can ask Velmir to create skills for you. Example prompts:') }}</p>
            <pre class="doc-pre">{{ prompts }}</pre>
          </section>

          <section class="doc-section" data-section="requirements">
            <h3>{{ t('Requirements') }}</h3>
            <ul class="doc-list">
              <li>{{ t('Skill name must match the directory name exactly') }}</li>
              <li>{{ t('SKILL.md is required inside each skill directory') }}</li>
              <li>{{ t('Main function must be async and return a dict with "success" field') }}</li>
              <li>{{ t('Restart Velmir after modifying config or skills') }}</li>
            </ul>
          </section>

          <section class="doc-section" data-section="init">
            <h3>init.md {{ t('(Project Instructions)') }}</h3>
            <p>{{ t('Create an init.md file in your project root to provide project-specific instructions. The agent automatically loads and follows it.') }}</p>
            <pre class="doc-pre">{{ initSample }}</pre>
          </section>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn" data-action="close-help" @click="$emit('close')">{{ t('Cancel') }}</button>
        </div>
      </div>
    </div>`,
};
