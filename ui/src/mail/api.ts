// The mail facade: the service does all IMAP, POP3 and SMTP work. Folder names
// and message keys are encoded; ids and page numbers go in as the service gave them.
import { apiClient } from '../session/api';
import type { Folder, MailboxAnswer, MailSession, Message, MessagePage, SavedAccount } from './rules';

type Id = string | number;
const enc = encodeURIComponent;

export interface ConnectRequest {
  type: 0 | 1;
  host: string;
  port: number;
  username: string;
  email?: string;
  password: string;
  useSsl: boolean;
  smtpHost?: string;
  smtpPort: number;
}
export interface SendRequest {
  to: string;
  cc?: string;
  subject: string;
  body: string;
  isHtml: boolean;
}

export const mailApi = {
  mailbox: () => apiClient.get<MailboxAnswer>('/mailbox'),
  createMailbox: () => apiClient.post('/mailbox', {}),
  resetMailboxPassword: () => apiClient.post<{ password?: string }>('/mailbox/reset-password', {}),
  sessions: () => apiClient.get<MailSession[]>('/mail/sessions'),
  savedAccounts: () => apiClient.get<SavedAccount[]>('/mail/saved-accounts'),
  connect: (req: ConnectRequest) => apiClient.post<MailSession>('/mail/connect', req),
  connectSaved: (accountId: Id) => apiClient.post<MailSession>(`/mail/connect-saved/${accountId}`),
  deleteSaved: (accountId: Id) => apiClient.del(`/mail/saved-accounts/${accountId}`),
  disconnect: (sessionId: Id) => apiClient.del(`/mail/disconnect/${sessionId}`),
  folders: (sessionId: Id) => apiClient.get<Folder[]>(`/mail/folders/${sessionId}`),
  messages: (sessionId: Id, folder: string, page: number, pageSize: number) =>
    apiClient.get<MessagePage>(`/mail/messages/${sessionId}?folder=${enc(folder)}&page=${page}&pageSize=${pageSize}`),
  message: (sessionId: Id, folder: string, uniqueId: Id) => apiClient.get<Message>(`/mail/message/${sessionId}/${enc(folder)}/${enc(String(uniqueId))}`),
  send: (sessionId: Id, req: SendRequest) => apiClient.post(`/mail/send/${sessionId}`, req),
  remove: (sessionId: Id, folder: string, uniqueId: Id) => apiClient.del(`/mail/message/${sessionId}/${enc(folder)}/${enc(String(uniqueId))}`),
};
