// Written from commands.json by `cmake --build BUILD --target update-manifest`; edit the command table
// (src/bridge/dispatch.cpp) instead.

export interface ApiKeyCheck {
  valid: boolean;
  error?: string;
}

export interface ConfigAgent {
  maxReactIterations: number;
  maxSubAgentIterations: number;
}

export interface ConfigContext {
  compactTriggerTokens: number;
  maxContextLength: number;
  compactProtectFirstRounds: number;
  compactProtectUserRounds: number;
  compactKeepRounds: number;
  windowRatio: number | null;
  headroomTokens: number;
  retainRatio: number | null;
  retainTokens: number | null;
  summaryMode: string;
  summaryMinShadowTokens: number;
}

export interface ConfigModel {
  name: string;
  apiKey: string;
  baseUrl: string;
  temperature: number | null;
  maxTokens: number;
  gateway: string;
  multimodal: boolean;
  defaultModel: string;
  models: ModelEntry[];
}

export interface ConfigMultimodal {
  name: string;
  apiKey: string;
  baseUrl: string;
  gateway: string;
  enabled: boolean;
  defaultModel: string;
  models: ModelEntry[];
}

export interface ConfigSafety {
  dangerousCommandAction: string;
  restrictToProject: boolean;
}

export interface ConfigTools {
  shellCommandTimeout: number;
  maxRetries: number;
  enableWebSearch: boolean;
  searchApiUrl: string;
  searchApiKey: string;
  enableFallbackScrape: boolean;
  toolProfile: string;
}

export interface ConfigView {
  model: ConfigModel;
  multimodal: ConfigMultimodal;
  agent: ConfigAgent;
  context: ConfigContext;
  safety: ConfigSafety;
  tools: ConfigTools;
  language: string;
}

export interface EnvironmentStatus {
  python_ok: boolean;
  python_version: string;
  python_version_ok: boolean;
  velmir_ok: boolean;
  deps_ok: boolean;
  pip_available: boolean;
  install_hint: string;
}

export interface JobRecord {
  job_id?: string | number;
  process_id?: string | number;
  pid?: number;
  status?: string;
  command?: string;
  log_path?: string;
  started_at?: string | number;
  finished_at?: string | number;
  stopped_at?: string | number;
  cancel_requested?: boolean;
  [key: string]: unknown;
}

export interface JobKillConfirm {
  jobId: string;
  pid: number;
  command: string;
  user: string;
  startedAt: number;
  token: string;
}

export interface KillConfirmation {
  confirm: JobKillConfirm;
}

export interface MessagePage {
  messages: unknown[];
  total: number;
  offset?: number | null;
  limit?: number | null;
  cut?: TextCut[];
}

export interface ModelEntry {
  key: string;
  name: string;
  apiKey: string;
  baseUrl: string;
  gateway: string;
  contextWindow?: number | null;
  maxOutputTokens?: number | null;
}

export interface Project {
  path: string;
  name: string;
}

export interface SessionRecord {
  sessionId: string;
  title: string;
  createdAt: string;
  lastActivity: string;
  status: string;
  cacheHitRate: number;
  totalCost: number;
  lastContextTokens: number;
  calls: number;
}

export interface SkillInfo {
  name: string;
  description: string;
  parameters: string;
  examples: string;
  api_url: string;
  api_key: string;
}

export interface TextCut {
  message: number;
  path: unknown[];
  from: number;
  to: number;
  stamp: string;
}

export interface TextPiece {
  next: number;
  text: string;
}

export interface UpdateInfo {
  version: string;
  download_url: string;
  notes: string;
  pub_date: string;
}

// What each command answers when it succeeds.
export interface CommandAnswers {
  add_recent_project: null;
  cancel_task: null;
  check_environment: EnvironmentStatus;
  check_for_updates: UpdateInfo | null;
  create_session: SessionRecord;
  delete_user_skill: null;
  download_update: string;
  get_app_version: string;
  get_config: ConfigView;
  get_current_session_id: string | null;
  get_recent_projects: Project[];
  get_session_list: SessionRecord[];
  get_session_messages: MessagePage;
  get_session_text: TextPiece;
  install_dependencies: null;
  install_update: null;
  kill_job: string | KillConfirmation;
  list_jobs: JobRecord[];
  list_user_skills: SkillInfo[];
  open_project_dialog: string | null;
  open_skills_dir: null;
  open_url: null;
  quick_check_environment: EnvironmentStatus;
  read_job_log: string;
  remove_recent_project: null;
  reveal_in_finder: null;
  run_task: string;
  save_user_skill: null;
  set_config: null;
  validate_api_key: ApiKeyCheck;
}
