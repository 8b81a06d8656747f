// The interface texts in English and Simplified Chinese, keyed by English phrases.

// Keys whose English text is the key itself: key → Chinese.
const SAME_IN_ENGLISH = {
  'Main Model': '主模型',
  'Temperature & Output': '温度与输出',
  'Multimodal Model': '多模态模型',
  'Agent Config': 'Agent 配置',
  'Context Config': '上下文配置',
  'Security Config': '安全配置',
  'Tool Config': '工具配置',
  Language: '语言',
  Commands: '命令',
  '+ Add Model': '+ 添加模型',
  Show: '显示',
  'more models': '个更多模型',
  'Show Less': '收起',
  'Show more': '显示更多',
  'characters not shown': '个字符未显示',
  'Show earlier steps': '显示更早的步骤',
  'Search models': '搜索模型',
  '+ Add Multimodal Model': '+ 添加多模态模型',
  Edit: '编辑',
  Select: '选用',
  Delete: '删除',
  Status: '状态',
  Actions: '操作',
  '● Current': '● 当前',
  None: '无',
  Temperature: '温度',
  'Max Tokens': '单次输出 Max Tokens',
  'Enable Multimodal': '启用多模态',
  'Max Iterations': '最大迭代次数',
  'Sub-Agent Max Iterations': '子Agent最大迭代',
  'Compression Trigger (tokens)': '压缩触发阈值 (tokens)',
  'Compact session?': '压缩当前会话？',
  'Compaction may reduce the current context and cause one cache miss. The original system prompt is preserved.':
    '压缩会缩减当前上下文，并可能导致一次缓存未命中。原始系统提示词会被保留。',
  Compact: '压缩',
  'Max Context Length': '最大上下文长度',
  'Protect User Rounds': '保护最近用户消息轮数 (≥2)',
  'Rounds to Keep (fallback)': '退化保留轮数 (无用户消息时)',
  'Dangerous Commands': '危险命令',
  Reject: '拒绝',
  'Ask Confirmation': '询问确认',
  'Log Only': '仅记录',
  'Restrict to Project Dir': '限制在项目目录内',
  'Shell Timeout (s)': 'Shell 超时 (秒)',
  'Max Retries': '最大重试次数',
  'Enable Web Search': '启用网络搜索',
  'Search API URL': '搜索 API 地址',
  'Search API Key': '搜索 API 密钥',
  Name: '名称',
  'Name (auto-generates key)': '名称 (自动生成 key)',
  'Base URL': 'Base URL',
  Gateway: 'Gateway',
  'API Key': 'API Key',
  'Edit Model': '编辑模型',
  'Add Model': '添加模型',
  Cancel: '取消',
  Save: '保存',
  Confirm: '确认',
  Sessions: '会话',
  New: '新建',
  'Hide session': '隐藏会话',
  Settings: '设置',
  Skills: 'Skills',
  'Welcome to Velmir': '欢迎使用 Velmir',
  'Jump to latest': '跳到最新',
  'New messages': '新消息',
  'Chat messages': '对话消息',
  'Select or open a project to get started': '选择或打开一个项目以开始',
  '📂 Open Project': '📂 打开项目',
  'Start a conversation': '开始对话',
  'Describe what you want to build or fix': '描述你想要构建或修复的内容',
  'No sessions yet': '暂无会话',
  Send: '发送',
  Stop: '停止',
  English: 'English',
  中文: '中文',
  Observation: '观察',
  Action: '动作',
  Thinking: '思考',
  lines: '行',
  Done: '完成',
  Error: '错误',
  'Open Project Folder': '打开项目文件夹',
  'Creating...': '创建中...',
  'Help & Documentation': '帮助与文档',
  'Config File': '配置文件',
  'Stores API keys, models, and other settings.': '存储 API 密钥、模型及其他设置。',
  'Built-in Skills': '内置 Skills',
  'Shipped with Velmir. Auto-discovered on startup — no configuration needed.':
    '随 Velmir 一起提供，启动时自动发现，无需配置。',
  'User Skills': '用户 Skills',
  'Add custom skills in the com.velmir/skills/ directory. They persist across updates.':
    '在 com.velmir/skills/ 目录中添加自定义 skills，更新后仍会保留。',
  '(Project Instructions)': '(项目说明)',
  Template: '模板',
  'Python Implementation': 'Python 实现',
  'Develop Skills with Velmir': '用 Velmir 开发 Skills',
  'You can ask Velmir to create skills for you. Example prompts:':
    '你可以让 Velmir 为你创建 skills。示例提示：',
  Requirements: '要求',
  'Skill name must match the directory name exactly': 'Skill 名称必须与目录名完全一致',
  'SKILL.md is required inside each skill directory': '每个 skill 目录中都必须有 SKILL.md',
  'Main function must be async and return a dict with "success" field':
    '主函数必须是 async，并返回带有 "success" 字段的 dict',
  '+ Add Skill': '+ 添加 Skill',
  'Add Skill': '添加 Skill',
  'Edit Skill': '编辑 Skill',
  Description: '描述',
  Parameters: '参数',
  Examples: '示例',
  'Server API URL': '服务端 API 地址',
  'Server API Key': '服务端 API 密钥',
  'API URL': 'API 地址',
  'Open Skills Folder': '打开 Skills 文件夹',
  'Disclaimer & Privacy': '免责声明与隐私',
  Close: '关闭',
  'session total': '会话累计',
  Projects: '项目',
  'Show log of job': '查看任务日志',
  'Copy command of job': '复制任务命令',
  'Kill job': '终止任务',
  'Confirm kill of job': '确认终止任务',
  'Dismiss job': '移除任务',
  'Search sessions': '搜索会话',
  'No matching sessions': '没有匹配的会话',
  Disclaimer: '免责声明',
  'Privacy Policy': '隐私政策',
  'Command Palette': '命令面板',
  'Log of job': '任务日志',
  'Task started': '任务已开始',
};

// Keys whose English text differs from the key: key → [English, Chinese].
const WORDED_OTHERWISE = {
  'Search API URL Hint': [
    'SearXNG > Brave > Google CSE > Bing > SerpAPI (auto-detected by URL, set API key in env var)',
    'SearXNG > Brave > Google CSE > Bing > SerpAPI（按地址自动识别，API 密钥在环境变量中设置）',
  ],
  'Search API Key Hint': [
    'Not needed for SearXNG. Used for Brave/Google/Bing/SerpAPI.',
    'SearXNG 无需填写。用于 Brave/Google/Bing/SerpAPI。',
  ],
  'Enable Fallback Scrape': ['Fallback Scrape', '兜底抓取'],
  'Enable Fallback Hint': [
    'Scrape Bing/Sogou HTML when all search APIs fail',
    '所有搜索 API 都失败时抓取 Bing/搜狗 网页',
  ],
  'Create an init.md file in your project root to provide project-specific instructions. The agent automatically loads and follows it.':
    [
      'Create an init.md file in your project root to provide project-specific instructions such as tech stack, code style, and account credentials. The agent automatically loads and follows it.',
      '在项目根目录创建 init.md 文件，提供项目专属说明，例如技术栈、代码风格和账号凭据。Agent 会自动加载并遵循。',
    ],
  'Restart Velmir after modifying config or skills': [
    'Restart Velmir client after modifying config or skills',
    '修改配置或 skills 后需重启 Velmir 客户端生效',
  ],
  'User Skills Management': ['User Skills', '用户 Skills'],
  'Skill Name': ['Name', '名称'],
  'Skill Name Hint': [
    'Lowercase letters, digits, underscores. Start with a letter.',
    '小写字母、数字、下划线，以字母开头',
  ],
  'Parameters Hint': ['One per line: - param: description', '每行一个：- 参数: 说明'],
  'Examples Hint': ['Example usage, one per line', '使用示例，每行一个'],
  'No user skills yet': [
    'No user skills yet. Click "+ Add Skill" to create one.',
    '暂无用户 skills。点击 "+ 添加 Skill" 创建一个。',
  ],
  'Delete Skill': ['Delete', '删除'],
  'Session row hint': ['Press Delete to hide this session.', '按 Delete 键隐藏此会话。'],
  'Project row hint': ['Press Delete to close this project.', '按 Delete 键关闭此项目。'],
  'Confirm Delete': ['Are you sure you want to delete this skill?', '确定要删除这个 skill 吗？'],
  'Skills Hint': [
    'You can also ask Velmir to create skills for you in conversation. Example: "Create a skill for deploying my project to AWS".',
    '你也可以在对话中让 Velmir 为你创建 skills。例如："创建一个把我的项目部署到 AWS 的 skill"。',
  ],
  'Number out of range': [
    '{label}: enter a number from {min} to {max}',
    '{label}：请输入 {min} 到 {max} 之间的数字',
  ],
  'Settings not saved': ['The settings could not be saved:', '设置未能保存：'],
  'Session not created': ['The session could not be created:', '会话未能创建：'],
  'Disclaimer Title': ['Disclaimer & Privacy Policy', '免责声明与隐私政策'],
  'Disclaimer Intro': [
    'Please read the following disclaimer and privacy policy carefully before using Velmir.',
    '使用 Velmir 前，请仔细阅读以下免责声明和隐私政策。',
  ],
  'Disclaimer Section 1': ['Disclaimer of Warranty', '免责声明'],
  'Disclaimer Section 2': ['Privacy Policy', '隐私政策'],
  'Disclaimer Text 1': [
    'Velmir is provided "as is", without warranty of any kind, express or implied, including but not limited to the warranties of merchantability, fitness for a particular purpose and non-infringement. The developer does not warrant that Velmir will be error-free, uninterrupted or suitable for your needs. Code generated by AI may contain bugs, security vulnerabilities or unintended behaviour. You use Velmir and the code it produces entirely at your own risk.',
    'Velmir 按"现状"提供，不附带任何明示或默示的保证，包括但不限于适销性、特定用途适用性和不侵权的保证。开发者不保证 Velmir 没有错误、不会中断或符合你的需求。AI 生成的代码可能包含缺陷、安全漏洞或意外行为。使用 Velmir 及其生成的代码的风险完全由你自行承担。',
  ],
  'Disclaimer Text 2': [
    'Limitation of liability: to the maximum extent permitted by law, the developer of Velmir shall not be liable for any direct, indirect, incidental, special, consequential or exemplary damages, including but not limited to data loss, business interruption, lost profits, system crashes, deleted code or security breaches, arising from the use of or inability to use Velmir, even if advised of the possibility of such damages. You are strongly advised to back up your code and data before use.',
    '责任限制：在法律允许的最大范围内，Velmir 的开发者对因使用或无法使用 Velmir 而产生的任何直接、间接、附带、特殊、后果性或惩戒性损害（包括但不限于数据丢失、业务中断、利润损失、系统崩溃、代码被删除或安全事件）不承担责任，即使已被告知发生此类损害的可能性。强烈建议你在使用前备份代码和数据。',
  ],
  'Disclaimer Text 3': [
    'Velmir is a local-first AI coding assistant. It does not collect, upload or store your personal information, code, files or project data on any server of the developer. All your data stays on your device.',
    'Velmir 是本地优先的 AI 编程助手。它不会收集、上传或在开发者的任何服务器上存储你的个人信息、代码、文件或项目数据。你的所有数据都保留在你的设备上。',
  ],
  'Disclaimer Text 4': [
    'Data sent to third-party services: AI requests made by Velmir (task descriptions, relevant code snippets and file paths) go directly from your device to the model providers you configure, such as DeepSeek, Moonshot, OpenAI or a custom endpoint. They may contain the code and instructions a task needs, but no personal identity information. Please read the privacy policies of those providers.',
    '发送给第三方服务的数据：Velmir 发出的 AI 请求（任务描述、相关代码片段和文件路径）会从你的设备直接发送到你配置的模型服务商，例如 DeepSeek、Moonshot、OpenAI 或自定义接口。这些请求可能包含任务所需的代码和指令，但不包含个人身份信息。请阅读这些服务商的隐私政策。',
  ],
  'Disclaimer Text 5': [
    'No analytics or tracking: Velmir contains no analytics, advertising or crash-reporting SDK and does not track your behaviour.',
    '无统计与追踪：Velmir 不包含任何统计分析、广告或崩溃上报 SDK，也不会追踪你的行为。',
  ],
  'Disclaimer Text 6': [
    'By using Velmir you confirm that you have read, understood and agreed to these terms.',
    '使用 Velmir 即表示你已阅读、理解并同意上述条款。',
  ],
};

function buildTable() {
  const table = new Map();
  for (const [key, zh] of Object.entries(SAME_IN_ENGLISH)) table.set(key, Object.freeze({ en: key, zh }));
  for (const [key, [en, zh]] of Object.entries(WORDED_OTHERWISE)) table.set(key, Object.freeze({ en, zh }));
  return table;
}

export const TEXTS = buildTable();

// Shortcut hints as this platform's keyboard names them; the shortcuts answer to Ctrl (Command does not
// exist here). The same in both languages.
export const SHORTCUT_PALETTE = 'Ctrl+K';
export const SHORTCUT_SETTINGS = 'Ctrl+,';

// A key missing from the table, or an entry without the language, shows the key itself.
/**
 * @param {string} language
 * @param {string} key
 * @returns {string}
 */
export function translate(language, key) {
  const entry = TEXTS.get(key);
  const text = entry?.[language || 'en'];
  return typeof text === 'string' ? text : key;
}
