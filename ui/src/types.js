// The shapes of the records the page receives from the core and keeps in its store, in one place.
// Read from the core's own JSON output (src/commands/) and docs/sessions-and-tasks.md; the type
// check holds the store, the components and their templates to them. No field list here is open:
// a key the core adds is read only once it is written down here.
export {};

// ---- Records the commands answer -----------------------------------------------------------------
// Written from the core's command table (contract/answers.d.ts); a field the core renames fails the
// type check of every place that reads it.

/** @typedef {import('./contract/answers.js').Project} Project */
/** @typedef {import('./contract/answers.js').SessionRecord} SessionRecord */
/** @typedef {import('./contract/answers.js').EnvironmentStatus} EnvironmentStatus */
/** @typedef {import('./contract/answers.js').UpdateInfo} UpdateInfo */
/** @typedef {import('./contract/answers.js').SkillInfo} SkillInfo */
/** @typedef {import('./contract/answers.js').JobRecord} JobRecord */
/** @typedef {import('./contract/answers.js').ModelEntry} ModelEntry */
/** @typedef {import('./contract/answers.js').ConfigView} ConfigView */
/** @typedef {import('./contract/answers.js').CommandAnswers} CommandAnswers */
/** @typedef {import('./contract/answers.js').TextCut} TextCut */
/** @typedef {import('./store/overlays.js').OverlayFlag} OverlayFlag */
/** @typedef {import('./contract/answers.js').TextPiece} TextPiece */

/**
 * What kill_job asks the user to confirm, with the project it was asked in (the page's own).
 * @typedef {import('./contract/answers.js').JobKillConfirm & { projectPath?: string }} JobKillConfirm
 */

/**
 * A page of get_session_messages. The core hands on each message as the agent stored it; the page
 * reads each as a StoredMessage, field by field.
 * @typedef {Omit<import('./contract/answers.js').MessagePage, 'messages'> & { messages: StoredMessage[] }} MessagePage
 */

/**
 * The session shown: a listed record, or one the page made for a session it has only an id of
 * (a new session, a run's `session_created`).
 * @typedef {Partial<SessionRecord> & { sessionId: string, session_id?: string }} OpenSession
 */

/**
 * A session as the page names one to open: a listed record or an event's bare id.
 * @typedef {Partial<SessionRecord> & { session_id?: string }} SessionRef
 */

/**
 * One stored message of a session (get_session_messages), as the agent wrote it.
 * @typedef {object} StoredMessage
 * @property {string} [role]
 * @property {unknown} [content]
 * @property {unknown} [reasoning_content]
 * @property {unknown} [tool_calls]
 * @property {unknown} [timestamp]
 */

/**
 * The skill form, and save_user_skill's `req` as the core's parser reads it.
 * @typedef {object} SaveSkillRequest
 * @property {string} name
 * @property {string} description
 * @property {string} parameters
 * @property {string} examples
 * @property {string} apiUrl
 * @property {string} apiKey
 */

/**
 * The settings dialog's record: the page's own copy of the configuration, flat, as the dialog edits
 * it and set_config takes it back (lib/settings.js fills and saves it). Number fields hold what the
 * inputs give, which may be text or empty while the user types.
 * @typedef {object} Settings
 * @property {string} apiKey
 * @property {string} model
 * @property {string} baseUrl
 * @property {number | string} temperature
 * @property {string} gateway
 * @property {number} maxTokens
 * @property {string} selectedModel
 * @property {ModelEntry[]} modelList
 * @property {boolean} mmEnabled
 * @property {string} mmName
 * @property {string} mmApiKey
 * @property {string} mmBaseUrl
 * @property {string} mmGateway
 * @property {string} selectedMmModel
 * @property {ModelEntry[]} mmModelList
 * @property {number} maxReactIterations
 * @property {number} maxSubAgentIterations
 * @property {number} maxContextLength
 * @property {number} compactProtectUserRounds
 * @property {number} compactKeepRounds
 * @property {number} windowRatio
 * @property {number} headroomTokens
 * @property {number} retainRatio
 * @property {number | null} retainTokens
 * @property {string} summaryMode
 * @property {number} summaryMinShadowTokens
 * @property {string} dangerousCommandAction
 * @property {boolean} restrictToProject
 * @property {string} toolProfile
 * @property {number} shellCommandTimeout
 * @property {number} maxRetries
 * @property {boolean} enableWebSearch
 * @property {string} searchApiUrl
 * @property {string} searchApiKey
 * @property {boolean} enableFallbackScrape
 * @property {string} language
 */

/**
 * The model dialog's form.
 * @typedef {object} ModelForm
 * @property {string} key
 * @property {string} name
 * @property {string} apiKey
 * @property {string} baseUrl
 * @property {string} gateway
 * @property {number | string | null} contextWindow
 * @property {number | string | null} maxOutputTokens
 */

// ---- Events ------------------------------------------------------------------------------------

/**
 * One "react-event" payload: an object of the agent's line protocol keyed by `type`
 * (docs/sessions-and-tasks.md, "Task events"). Any line the agent prints can be one, so every field
 * is read as what it may be, not as what it should be.
 * @typedef {{ [key: string]: unknown }} AgentEvent
 */

/**
 * The payload of an "install-progress" event.
 * @typedef {object} InstallProgress
 * @property {'start' | 'progress' | 'error' | 'done'} step
 * @property {string} [message]
 */

/**
 * The payload of a "download-progress" event.
 * @typedef {object} DownloadProgress
 * @property {number} [downloaded]
 * @property {number} [total]
 * @property {number} [percent]
 * @property {string} [version]
 * @property {boolean} [done]
 * @property {string} [path]
 * @property {string} [step]
 * @property {string} [message]
 */

/**
 * How the shell hands an event to a listener.
 * @template T
 * @typedef {{ payload?: T }} ShellEvent
 */

// ---- The chat ----------------------------------------------------------------------------------

/**
 * One typed stretch of agent output: a segment of a live block or an item of a history block.
 * @typedef {object} Segment
 * @property {string} type thought, thinking, action, observation, meta; done in history
 * @property {string} content
 * @property {unknown} [createdAt] milliseconds, or the stored message's timestamp as it was stored
 * @property {string} [_mdHtml] rendered HTML, or empty
 * @property {boolean} [_rendered]
 * @property {boolean} [_expanded]
 * @property {boolean} [_contentReplaced] the text came whole from a `seg_content` event
 * @property {ReturnType<typeof setTimeout> | null} [_mdTimer] a pending live render
 * @property {boolean} [_mdLazy] rendered when it is first shown
 */

/** @typedef {'user' | 'agent' | 'history-block' | 'done-info' | 'system' | 'error'} ChatRole */

/**
 * One entry of a chat list.
 * @typedef {object} ChatEntry
 * @property {number} id the time in milliseconds plus a fraction; a done-info entry's is whole
 * @property {ChatRole} role
 * @property {string} [content] user, done-info, system and error entries
 * @property {string} [label] an agent block's header line
 * @property {Segment[]} [segments] an agent block
 * @property {Segment[]} [items] a history block
 * @property {string} [_currentSegType] the type the block's next plain line continues
 * @property {string | null} [_toolStatus] one line under an agent block
 * @property {unknown} [createdAt] a rebuilt user message's stored timestamp
 */

/**
 * A tool call being generated.
 * @typedef {object} ToolBuilding
 * @property {string} name
 * @property {number} chars
 * @property {number} startedAt
 */

/**
 * Token figures of a call or of a session.
 * @typedef {object} UsageTotals
 * @property {number} [prompt_total]
 * @property {number} [output]
 * @property {number} [cache_read]
 * @property {number} [uncached_input]
 * @property {number} [calls]
 */

/**
 * A session's latest usage: a `usage` event whole, with what the page adds.
 * @typedef {object} UsageRecord
 * @property {number} [context_tokens]
 * @property {number} [context_window]
 * @property {number | null} [cache_hit_rate]
 * @property {number} [cost]
 * @property {string} [currency]
 * @property {UsageTotals} [usage]
 * @property {UsageTotals} [total]
 * @property {boolean} [budget_exceeded]
 * @property {number} [task_started_at]
 * @property {unknown} [task_status] as the agent reported it; nothing reads it yet
 * @property {boolean} [historical]
 * @property {{ cutoff_index?: unknown, tokens?: unknown, summary?: unknown, pruned?: unknown,
 *   at: number }} [compaction]
 */

/** @typedef {{ percent: number, downloaded: number, total: number }} DownloadState */

// ---- The store ---------------------------------------------------------------------------------

/**
 * A map keyed by session ids, read and written with property syntax (store/state.js, idMap).
 * @template T
 * @typedef {{ [sessionId: string]: T | undefined }} IdMap
 */

/**
 * The one state object every screen reads and writes (store/state.js), with a flag for each overlay
 * (store/overlays.js).
 * @typedef {AppStateFields & Record<OverlayFlag, boolean>} AppState
 */

/**
 * @typedef {object} AppStateFields
 * @property {Project[]} projects
 * @property {Project | null} currentProject
 * @property {SessionRecord[]} sessions
 * @property {OpenSession | null} currentSession
 * @property {Set<string>} hiddenSessions
 * @property {ChatEntry[]} messages
 * @property {boolean} isRunning
 * @property {number} clock
 * @property {number | null} _taskStartTime
 * @property {IdMap<ChatEntry[]>} sessionMessages
 * @property {IdMap<boolean>} sessionRunning
 * @property {IdMap<number | null>} sessionAgentBlockIds
 * @property {IdMap<number | null>} sessionTaskStartTime
 * @property {string} inputMessage
 * @property {boolean} showJobs
 * @property {EnvironmentStatus | null} envStatus
 * @property {boolean} envFullChecked
 * @property {boolean} showEnvLog
 * @property {string[]} installLog
 * @property {boolean} installing
 * @property {number | null} _installMsgId
 * @property {string} appVersion
 * @property {UpdateInfo | null} updateInfo
 * @property {boolean} updateToastDismissed
 * @property {boolean} checkingUpdate
 * @property {boolean} downloadingUpdate
 * @property {DownloadState} downloadProgress
 * @property {string | null} downloadedPath
 * @property {string | null} downloadError
 * @property {'' | 'available' | 'up_to_date' | 'failed'} updateCheckResult
 * @property {Settings} settings
 * @property {SkillInfo[]} userSkills
 * @property {boolean} skillsLoading
 * @property {boolean} showSkillForm
 * @property {string} editingSkillName
 * @property {string} deleteConfirmSkillName
 * @property {string} skillError  "Error: " and the last skill operation's failure, shown in the dialog
 * @property {SaveSkillRequest} skillForm
 * @property {boolean} creatingSession
 * @property {IdMap<boolean>} _sessionCompletionHandled
 * @property {IdMap<boolean>} _cancelRequested
 * @property {string | null} _copied
 * @property {IdMap<ToolBuilding>} sessionToolBuilding
 * @property {IdMap<UsageRecord>} usageBySession
 * @property {IdMap<Map<string, JobRecord>>} jobsBySession
 * @property {Map<string, string>} jobLogs
 * @property {Map<string, string | undefined>} _jobStatuses
 * @property {Map<string, boolean>} _dismissedJobs
 * @property {JobKillConfirm | null} jobKillConfirm a kill waiting for the user's confirmation
 * @property {'light' | 'dark' | 'system'} themeMode
 * @property {string} sessionSearch
 * @property {number} messageWindow
 * @property {number} sessionWidth
 * @property {boolean} userScrolledUp
 * @property {boolean} unseenBelow
 */

/**
 * Kept outside the reactive state.
 * @typedef {object} StoreView
 * @property {number | null} currentAgentBlockId the open block of the current session
 * @property {AgentEvent | null} runtimeInfo
 * @property {ChatEntry | null} [installNotice] the notice of the install a send started
 * @property {number} [projectOpening] counts every opening and closing of a project
 * @property {number} [runOpening] the project opening the latest run was started in
 */

/**
 * The page's way to the core (coreApi.js).
 * @typedef {object} CoreApi
 * @property {(command: string, args?: Record<string, unknown>) => Promise<any>} invoke
 * @property {(name: string, handler: (event: any) => void) => Promise<() => void>} listen
 * @property {() => void} [pageReady]
 */

// ---- What the views hand down ------------------------------------------------------------------

/** @typedef {(key: string) => string} Translate */

/**
 * The chat's helpers the root view hands down the message list to every segment.
 * @typedef {Pick<import('./store/appStore.js').AppStore, 'toggleSegmentExpand' | 'segLines'
 *   | 'normalizeForMarkdown' | 'renderCode' | 'firstLine' | 'renderMeta' | 'copyText'
 *   | 'formatTime' | 'renderMd'>} MessageHelpers
 */

// ---- Commands ----------------------------------------------------------------------------------

/**
 * A command call: the answer has the command's own type.
 * @typedef {<K extends keyof CommandAnswers>(command: K, args?: Record<string, unknown>)
 *   => Promise<CommandAnswers[K]>} InvokeCommand
 */
