// The app store's type: the core members and every area's members, as each area's factory returns
// them. An interface, which JSDoc cannot write. A factory takes the store as its `StoreCore` and reads
// it as the whole `AppStore` (all areas are bound before any member runs): a parameter typed
// `AppStore` would make the interface extend itself through the factory's own type.
import type { UnwrapNestedRefs } from 'vue';
import type { createChat } from './chat.js';
import type { createChatEvents } from './chatEvents.js';
import type { createEnvironment } from './environment.js';
import type { StoreCore, StoreDerived } from './index.js';
import type { createJobs } from './jobs.js';
import type { createMarkdown } from './markdown.js';
import type { createProjects } from './projects.js';
import type { createScroller } from './scroll.js';
import type { createSettingsDialog } from './settingsDialog.js';
import type { createSkills } from './skills.js';
import type { createUi } from './ui.js';
import type { createUpdates } from './updates.js';

type MarkdownArea = ReturnType<typeof createMarkdown>;
// Less what index.js hands to one area only.
type ScrollerArea = Omit<ReturnType<typeof createScroller>, 'scrollToBottomTwice'>;
type UiArea = ReturnType<typeof createUi>;
type ProjectsArea = ReturnType<typeof createProjects>;
type EnvironmentArea = ReturnType<typeof createEnvironment>;
type ChatEventsArea = Omit<ReturnType<typeof createChatEvents>, 'applyPendingEvents' | 'closeEventRun'>;
type ChatArea = ReturnType<typeof createChat>;
type SettingsDialogArea = ReturnType<typeof createSettingsDialog>;
type JobsArea = ReturnType<typeof createJobs>;
type UpdatesArea = ReturnType<typeof createUpdates>;
type SkillsArea = ReturnType<typeof createSkills>;

// The app store as its areas see it (an area's refs are refs here).
export interface AppStore
  extends
    StoreCore,
    StoreDerived,
    MarkdownArea,
    ScrollerArea,
    UiArea,
    ProjectsArea,
    EnvironmentArea,
    ChatEventsArea,
    ChatArea,
    SettingsDialogArea,
    JobsArea,
    UpdatesArea,
    SkillsArea {}

// The app store as the views see it: reactive, its refs unwrapped.
export type ReactiveStore = UnwrapNestedRefs<AppStore>;
