// The assistant conversation: its messages and the request loop with the
// service. The chat page and the floating panel share this one store.
import { defineStore } from 'pinia';
import { ref } from 'vue';
import { assistantApi, clockFields, type AgentAnswer, type AgentBody, type AgentLink, type AttachedFile, type ConversationSummary } from './api';

export interface ChatMessage {
  id: number;
  at: number;
  role: 'user' | 'assistant' | 'tool';
  text: string;
  preview?: Record<string, unknown>;
  confirm?: boolean;
  editSubject?: string;
  editBody?: string;
  options?: string[];
  links?: AgentLink[];
  error?: boolean;
  directive?: string;
}

export const MAX_ROUNDS = 40;
export const RATE_WAIT_DEFAULT_S = 10;
export const RATE_WAIT_MAX_S = 60;
export const STOPPED = '⏹ Durduruldu.';
export const NO_ANSWER = 'Asistan yanıt veremedi.';
export const STEP_LIMIT = 'İş çok uzun sürdü, adım sınırına gelindi. "devam et" yazarak sürdürebilirsin.';
export const EMPTY_ANSWER = '(boş yanıt)';
export const UPLOAD_FAILED = 'Dosya yüklenemedi';

// Sequential for the whole page, across conversations.
let nextId = 1;

function waitOrStop(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(t);
      signal.removeEventListener('abort', done);
      resolve();
    };
    const t = setTimeout(done, ms);
    signal.addEventListener('abort', done);
  });
}

const isText = (v: unknown): v is string => typeof v === 'string';

export const useAssistantStore = defineStore('assistant', () => {
  const messages = ref<ChatMessage[]>([]);
  const loading = ref(false);
  const continuing = ref(false);
  const uploading = ref(false);
  const attached = ref<AttachedFile | null>(null);
  const pendingToken = ref<string | null>(null);
  const conversationId = ref<number | string | null>(null);
  const conversations = ref<ConversationSummary[]>([]);
  const convLoading = ref(false);
  const progressKey = ref('');
  let controller: AbortController | null = null;
  // A new conversation leaves a stopped exchange nothing to write into.
  let generation = 0;

  function add(m: Omit<ChatMessage, 'id' | 'at'> & { at?: number }): ChatMessage {
    messages.value.push({ id: nextId++, at: Date.now(), ...m });
    return messages.value[messages.value.length - 1];
  }
  const tool = (text: string) => add({ role: 'tool', text });
  const said = (text: string, error = false) => add({ role: 'assistant', text, ...(error ? { error: true } : {}) });

  function handle(a: AgentAnswer): 'continue' | 'end' {
    if (a.conversationId != null) conversationId.value = a.conversationId;
    const text = isText(a.message) ? a.message : '';
    if (a.status === 'continue') {
      continuing.value = true;
      pendingToken.value = null;
      if (text) tool(text);
      return 'continue';
    }
    continuing.value = false;
    if (a.status === 'confirmation') {
      const preview = a.preview && typeof a.preview === 'object' ? a.preview : {};
      add({
        role: 'assistant',
        text,
        preview,
        confirm: true,
        ...(isText(preview.subject) ? { editSubject: preview.subject } : {}),
        ...(isText(preview.body) ? { editBody: preview.body } : {}),
      });
      pendingToken.value = isText(a.resumeToken) && a.resumeToken ? a.resumeToken : null;
    } else if (a.status === 'clarification') {
      add({ role: 'assistant', text, options: Array.isArray(a.options) ? a.options.map(String) : [] });
      pendingToken.value = null;
    } else {
      add({
        role: 'assistant',
        text: text || EMPTY_ANSWER,
        ...(Array.isArray(a.links) ? { links: a.links } : {}),
        ...(a.status === 'error' ? { error: true } : {}),
      });
      pendingToken.value = null;
    }
    return 'end';
  }

  const withConversation = (): AgentBody => (conversationId.value != null ? { conversationId: conversationId.value } : {});

  async function exchange(first: AgentBody): Promise<void> {
    const ctl = new AbortController();
    const mine = generation;
    controller = ctl;
    loading.value = true;
    progressKey.value = '';
    let body: AgentBody = { ...first, ...withConversation(), ...clockFields() };
    try {
      for (let round = 0; round < MAX_ROUNDS; round++) {
        const r = await assistantApi.agent(body, ctl.signal);
        if (mine !== generation) return;
        if (r.status === 429 && !ctl.signal.aborted) {
          const wait = Math.min(r.retryAfter ?? RATE_WAIT_DEFAULT_S, RATE_WAIT_MAX_S);
          tool(`Hız sınırı: ${wait} sn bekleniyor…`);
          await waitOrStop(wait * 1000, ctl.signal);
          if (mine !== generation) return;
          if (ctl.signal.aborted) {
            said(STOPPED);
            pendingToken.value = null;
            continuing.value = false;
            return;
          }
          continue;
        }
        if (!r.ok) {
          if (r.status === 0 && ctl.signal.aborted) said(STOPPED);
          else said(r.error || NO_ANSWER, true);
          pendingToken.value = null;
          continuing.value = false;
          return;
        }
        if (r.data == null || typeof r.data !== 'object') break;
        if (handle(r.data) === 'end') break;
        body = {
          ...withConversation(),
          ...(isText(r.data.resumeToken) && r.data.resumeToken ? { resumeToken: r.data.resumeToken } : {}),
          ...clockFields(),
        };
      }
      if (continuing.value) {
        continuing.value = false;
        said(STEP_LIMIT, true);
      }
    } finally {
      loading.value = false;
      continuing.value = false;
      if (controller === ctl) controller = null;
      progressKey.value = '';
      void loadConversations();
    }
  }

  function send(text: string): Promise<void> {
    const t = text.trim();
    if ((!t && !attached.value) || loading.value || pendingToken.value || uploading.value) return Promise.resolve();
    const file = attached.value;
    add({ role: 'user', text: file ? '📎 ' + file.fileName + (t ? '\n' + t : '') : t });
    attached.value = null;
    return exchange({ message: t, ...(file ? { attachedFile: { ...file } } : {}) });
  }

  function closeCards() {
    for (const m of messages.value) if (m.confirm) m.confirm = false;
  }

  function respondConfirm(approve: boolean, message?: ChatMessage): Promise<void> {
    const token = pendingToken.value;
    if (!token || loading.value) return Promise.resolve();
    closeCards();
    add({ role: 'user', text: approve ? '✅ Onayladım' : '❌ İptal' });
    pendingToken.value = null;
    const body: AgentBody = { resumeToken: token, confirm: approve };
    if (approve && message) body.edits = { subject: message.editSubject, body: message.editBody };
    return exchange(body);
  }

  function pickOption(option: string, message: ChatMessage): Promise<void> {
    if (loading.value) return Promise.resolve();
    delete message.options;
    add({ role: 'user', text: option });
    return exchange({ message: option });
  }

  function recompose(message: ChatMessage): Promise<void> {
    const d = (message.directive ?? '').trim();
    const token = pendingToken.value;
    if (!d || loading.value || !token) return Promise.resolve();
    closeCards();
    add({ role: 'user', text: '↺ ' + d });
    pendingToken.value = null;
    return exchange({ message: d, resumeToken: token });
  }

  function stop() {
    controller?.abort();
  }

  async function upload(file: File): Promise<string | undefined> {
    if (uploading.value) return undefined;
    uploading.value = true;
    const r = await assistantApi.upload(file);
    uploading.value = false;
    const d = r.data;
    if (!r.ok || !d || d.id == null) {
      attached.value = null;
      return r.error || UPLOAD_FAILED;
    }
    attached.value = {
      fileId: d.id,
      fileName: isText(d.fileName) && d.fileName ? d.fileName : file.name,
      contentType: isText(d.contentType) && d.contentType ? d.contentType : file.type,
    };
    return undefined;
  }

  async function loadConversations() {
    convLoading.value = true;
    const r = await assistantApi.conversations();
    convLoading.value = false;
    if (r.ok && Array.isArray(r.data)) conversations.value = r.data;
  }

  async function open(id: number | string): Promise<boolean> {
    if (loading.value) return false;
    const r = await assistantApi.conversation(id);
    if (!r.ok || !r.data || typeof r.data !== 'object') return false;
    const now = Date.now();
    conversationId.value = id;
    pendingToken.value = null;
    attached.value = null;
    const list = Array.isArray(r.data.messages) ? r.data.messages : [];
    messages.value = list.map((m) => {
      const t = isText(m?.createdAt) ? Date.parse(m.createdAt) : NaN;
      return { id: nextId++, at: Number.isFinite(t) ? t : now, role: m?.role as ChatMessage['role'], text: isText(m?.content) ? m.content : '' };
    });
    return true;
  }

  function newConversation() {
    stop();
    generation++;
    messages.value = [];
    pendingToken.value = null;
    conversationId.value = null;
    attached.value = null;
  }

  async function rename(id: number | string, title: string) {
    if (await assistantApi.rename(id, title)) await loadConversations();
  }

  async function remove(id: number | string) {
    const r = await assistantApi.remove(id);
    if (!r.ok) return;
    if (conversationId.value != null && String(conversationId.value) === String(id)) newConversation();
    await loadConversations();
  }

  function onProgress(key: string) {
    if (loading.value) progressKey.value = key;
  }

  return {
    messages, loading, continuing, uploading, attached, pendingToken, conversationId, conversations, convLoading, progressKey,
    send, respondConfirm, pickOption, recompose, stop, upload, loadConversations, open, newConversation, clear: newConversation,
    rename, remove, onProgress,
  };
});
