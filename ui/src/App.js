import { onBeforeUnmount, onMounted, provide } from 'vue';
import { createBridge } from './bridge.js';
import ChatComposer from './components/ChatComposer.js';
import ChatHeader from './components/ChatHeader.js';
import MessageList from './components/MessageList.js';
import SessionPanel from './components/SessionPanel.js';
import { createAppStore, STORE_KEY } from './store/index.js';

// @vue/component
export default {
  name: 'App',
  components: { ChatComposer, ChatHeader, MessageList, SessionPanel },
  props: {
    bridge: { type: Object, default: null },
  },
  setup(props) {
    const store = createAppStore({ bridge: props.bridge ?? createBridge() });
    provide(STORE_KEY, store);
    onMounted(() => store.mount());
    onBeforeUnmount(() => store.unmount());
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
  },
  template: `
    <div class="app" :style="{ '--session-width': state.sessionWidth + 'px' }">
      <nav class="project-rail">
        <div class="rail-logo">VM</div>
        <div v-for="p in state.projects" :key="p.path" class="rail-item"
          :class="{ active: state.currentProject && state.currentProject.path === p.path }"
          :title="p.path" @click="selectProject(p)">
          <span class="rail-icon">{{ (p.name || '?').charAt(0).toUpperCase() }}</span>
          <button type="button" class="rail-close" :title="'Close ' + p.path" @click.stop="closeProject(p, $event)">×</button>
        </div>
        <button type="button" class="rail-add" title="Open Project Folder" @click="openProjectDialog()">+</button>
        <div class="rail-foot">
          <button type="button" class="rail-btn" :title="t('Help & Documentation')" @click="openHelp()">?</button>
          <button type="button" class="rail-btn" :title="t('Settings')" @click="openSettings()">⚙</button>
        </div>
      </nav>
      <SessionPanel v-if="hasProject" :sessions="state.sessions" :filtered-sessions="filteredSessions"
        :current-session="state.currentSession" :hidden-sessions="state.hiddenSessions"
        :running-sessions="state.sessionRunning" :search="state.sessionSearch" :t="t"
        @update:search="state.sessionSearch = $event" @new="createNewSession()" @select="selectSession($event)"
        @close="closeSession" />
      <main class="chat-area">
        <ChatHeader :project-name="state.currentProject ? state.currentProject.name : ''"
          :session-title="state.currentSession ? (state.currentSession.sessionId || state.currentSession.title || '') : ''"
          :has-session="hasSession" :is-running="state.isRunning" :t="t"
          @compact="requestCompact()" @settings="openSettings()" @disclaimer="openDisclaimer()" />
        <div class="chat-messages">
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
            <button v-if="state.messages.length > state.messageWindow" type="button" class="load-earlier"
              @click="state.messageWindow += 200">Load earlier messages ({{ state.messages.length - state.messageWindow }} hidden)</button>
            <MessageList :messages="visibleMessages" :is-running="state.isRunning"
              :current-tool-building="currentToolBuilding" :now="state.clock" :task-started-at="state._taskStartTime"
              :copied="state._copied" :t="t" :helpers="messageHelpers" />
          </template>
        </div>
        <div v-if="state.isRunning" class="progress-bar"></div>
        <ChatComposer v-if="hasProject" v-model="state.inputMessage" :is-running="state.isRunning" :t="t"
          @send="sendMessage()" @stop="cancelTask()" />
      </main>
    </div>`,
};
