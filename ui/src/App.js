import { onBeforeUnmount, onMounted, provide } from 'vue';
import { createBridge } from './bridge.js';
import ChatComposer from './components/ChatComposer.js';
import ChatHeader from './components/ChatHeader.js';
import CommandPalette from './components/CommandPalette.js';
import DisclaimerPage from './components/DisclaimerPage.js';
import EnvBanners from './components/EnvBanners.js';
import HelpPage from './components/HelpPage.js';
import JobsPanel from './components/JobsPanel.js';
import JobsStrip from './components/JobsStrip.js';
import MessageList from './components/MessageList.js';
import ProjectRail from './components/ProjectRail.js';
import SessionPanel from './components/SessionPanel.js';
import SettingsDialog from './components/SettingsDialog.js';
import SkillsDialog from './components/SkillsDialog.js';
import UpdateNotice from './components/UpdateNotice.js';
import UsageBar from './components/UsageBar.js';
import UsageModal from './components/UsageModal.js';
import { createFocusManager } from './store/focus.js';
import { createAppStore, STORE_KEY } from './store/index.js';

// @vue/component
export default {
  name: 'App',
  components: {
    ChatComposer,
    ChatHeader,
    CommandPalette,
    DisclaimerPage,
    EnvBanners,
    HelpPage,
    JobsPanel,
    JobsStrip,
    MessageList,
    ProjectRail,
    SessionPanel,
    SettingsDialog,
    SkillsDialog,
    UpdateNotice,
    UsageBar,
    UsageModal,
  },
  props: {
    bridge: { type: Object, default: null },
  },
  setup(props) {
    const store = createAppStore({ bridge: props.bridge ?? createBridge() });
    provide(STORE_KEY, store);
    const focus = createFocusManager(store, { document, window });
    onMounted(() => {
      focus.install();
      store.mount();
    });
    onBeforeUnmount(() => {
      focus.uninstall();
      store.unmount();
    });
    return store;
  },
  computed: {
    messageHelpers() {
      return {
        toggleSegmentExpand: this.toggleSegmentExpand,
        segLines: this.segLines,
        normalizeForMarkdown: this.normalizeForMarkdown,
        renderCode: this.renderCode,
        firstLine: this.firstLine,
        renderMeta: this.renderMeta,
        copyText: this.copyText,
        formatTime: this.formatTime,
        renderMd: this.renderMd,
      };
    },
    sessionTitle() {
      const s = this.state.currentSession;
      return s ? s.sessionId || s.title || '' : '';
    },
    hiddenCount() {
      return this.state.messages.length - this.state.messageWindow;
    },
    showJump() {
      const s = this.state;
      // After the run too, while what it added below the reader is unseen.
      const fresh = s.isRunning || s.unseenBelow;
      return s.userScrolledUp && fresh && this.hasProject && s.messages.length > 0;
    },
  },
  methods: {
    onEnvDot(cls) {
      // A second install while one runs would race the first one's pip.
      if (cls === 'env-dot-yellow' && !this.state.installing) this.checkAndInstallDeps();
    },
    openPythonDownload() {
      this.invoke('open_url', { url: this.pythonDownloadUrl }).catch((e) => console.error('open_url:', e));
    },
  },
  template: `
    <div class="app" :style="{ '--session-width': state.sessionWidth + 'px' }">
      <ProjectRail :projects="state.projects" :current-path="state.currentProject ? state.currentProject.path : ''"
        :update-badge="hasUpdateBadge" :env-known="!!state.envStatus" :env-dot-class="envDotClass"
        :env-dot-title="envDotTitle" :t="t"
        @select="selectProject($event)" @close="closeProject" @open="openProjectDialog()"
        @help="openHelp()" @settings="openSettings()" @env="onEnvDot" />
      <template v-if="hasProject">
        <SessionPanel :sessions="state.sessions" :filtered-sessions="filteredSessions"
          :current-session="state.currentSession" :hidden-sessions="state.hiddenSessions"
          :running-sessions="state.sessionRunning" :search="state.sessionSearch" :t="t"
          @update:search="state.sessionSearch = $event" @new="createNewSession()" @select="selectSession($event)"
          @close="closeSession" />
        <div class="session-resize" title="Drag to resize" @mousedown="startSessionResize"></div>
      </template>
      <main class="chat-area">
        <ChatHeader :project-name="state.currentProject ? state.currentProject.name : ''" :session-title="sessionTitle"
          :has-session="hasSession" :is-running="state.isRunning" :t="t"
          @compact="requestCompact()" @skills="openSkills()" @disclaimer="openDisclaimer()" @settings="openSettings()" />
        <EnvBanners :status="state.envStatus" :full-checked="state.envFullChecked" :installing="state.installing"
          :install-log="state.installLog" :show-log="state.showEnvLog" :min-version="pythonMinVersion"
          :install-cmd="pythonInstallCmd" :copied="state._copied"
          @install="checkAndInstallDeps()" @toggle-log="state.showEnvLog = !state.showEnvLog"
          @download-python="openPythonDownload()" @copy="copyText($event)" />
        <div class="chat-body">
          <div class="chat-messages" tabindex="0" role="region" :aria-label="t('Chat messages')">
            <div v-if="!hasProject" class="empty-state welcome">
              <div class="empty-icon">📁</div>
              <h2>{{ t('Welcome to Velmir') }}</h2>
              <p>{{ t('Select or open a project to get started') }}</p>
              <button type="button" class="open-project" @click="openProjectDialog()">{{ t('📂 Open Project') }}</button>
              <p class="app-version">Velmir {{ state.appVersion }}</p>
            </div>
            <div v-else-if="!state.messages.length" class="empty-state">
              <div class="empty-icon">💬</div>
              <h2>{{ t('Start a conversation') }}</h2>
              <p>{{ t('Describe what you want to build or fix') }}</p>
            </div>
            <template v-else>
              <button v-if="hiddenCount > 0" type="button" class="load-earlier"
                @click="loadEarlierMessages()">Load earlier messages ({{ hiddenCount }} hidden)</button>
              <MessageList :messages="visibleMessages" :is-running="state.isRunning"
                :current-tool-building="currentToolBuilding" :now="state.clock" :task-started-at="state._taskStartTime"
                :copied="state._copied" :t="t" :helpers="messageHelpers"
                :hold-drawn="state.userScrolledUp" />
            </template>
          </div>
          <button v-if="showJump" type="button" class="jump-to-bottom" :title="t('Jump to latest')"
            :aria-label="t('Jump to latest')" @click="jumpToBottom()">
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"
              stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 5v14M5 12l7 7 7-7" /></svg>
            {{ t('New messages') }}
          </button>
          <!-- Inside the message area, so it never covers the header or the environment banner's buttons. -->
          <UpdateNotice v-if="updateToastVisible" :info="state.updateInfo" :downloading="state.downloadingUpdate"
            :progress="state.downloadProgress" :downloaded-path="state.downloadedPath" :download-error="state.downloadError"
            @download="startDownload()" @install="installUpdate()" @folder="openDownloadFolder()"
            @dismiss="dismissUpdateToast()" @website="openWebsite()" />
        </div>
        <div v-if="state.isRunning" class="progress-bar"></div>
        <UsageBar v-if="hasProject && currentUsage" :usage="currentUsage" :t="t"
          @open="state.showUsage = true" @palette="state.showCommandPalette = true" />
        <JobsStrip v-if="hasProject && currentJobs.length" :jobs="currentJobs" :open="state.showJobs"
          @toggle="state.showJobs = !state.showJobs" />
        <JobsPanel v-if="hasProject && state.showJobs && currentJobs.length" :jobs="currentJobs" :logs="state.jobLogs" :t="t"
          @refresh="refreshJobs()" @close="state.showJobs = false" @log="showJobLog($event)"
          @copy="copyJobCommand($event)" @kill="killJob($event)" @dismiss="dismissJob($event)" />
        <ChatComposer v-if="hasProject" v-model="state.inputMessage" :is-running="state.isRunning" :t="t"
          @send="sendMessage()" @stop="cancelTask()" />
      </main>

      <UsageModal v-if="state.showUsage" :usage="currentUsage" :t="t" @close="state.showUsage = false" />
      <CommandPalette v-if="state.showCommandPalette" :t="t" @close="state.showCommandPalette = false"
        @run="runCommand($event)" />
      <div v-if="state.showCompactConfirm" class="modal-overlay compact-overlay"
        @mousedown.self="state.showCompactConfirm = false">
        <div class="modal compact-modal" role="dialog" aria-modal="true">
          <h2 class="modal-title">{{ t('Compact session?') }}</h2>
          <div class="modal-body"><p>{{ t('Compaction may reduce the current context and cause one cache miss. The original system prompt is preserved.') }}</p></div>
          <div class="modal-footer">
            <button type="button" class="btn" data-action="cancel-compact" @click="state.showCompactConfirm = false">{{ t('Cancel') }}</button>
            <button type="button" class="btn btn-primary" data-action="confirm-compact" @click="confirmCompact()">{{ t('Compact') }}</button>
          </div>
        </div>
      </div>
      <SettingsDialog />
      <SkillsDialog />
      <HelpPage v-if="state.showHelp" :t="t" @close="closeHelp()" />
      <DisclaimerPage v-if="state.showDisclaimer" :t="t" @close="closeDisclaimer()" />
    </div>`,
};
