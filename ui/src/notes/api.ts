// The notes facade over the REST client.
import { apiClient, seg } from '../session/api';
import type { Note, NoteDetails, NoteFolder, NoteImage, Reminder, TelegramStatus } from './rules';

type Id = number | string;
export interface NoteBody {
  title: string;
  content: string;
  color: string;
}

export const notesApi = {
  getAll: () => apiClient.get<Note[]>('/notes'),
  getArchived: () => apiClient.get<Note[]>('/notes/archived'),
  getById: (id: Id) => apiClient.get<NoteDetails>(`/notes/${seg(id)}`),
  create: (body: NoteBody) => apiClient.post<Note>('/notes', body),
  update: (id: Id, body: NoteBody) => apiClient.put(`/notes/${seg(id)}`, body),
  remove: (id: Id) => apiClient.del(`/notes/${seg(id)}`),
  togglePin: (id: Id) => apiClient.post(`/notes/${seg(id)}/pin`),
  toggleArchive: (id: Id) => apiClient.post(`/notes/${seg(id)}/archive`),
  move: (id: Id, folderId: Id | null) => apiClient.post(`/notes/${seg(id)}/move`, { folderId }),
  getFolders: () => apiClient.get<NoteFolder[]>('/notes/folders'),
  getFolderNotes: (folderId: Id) => apiClient.get<Note[]>(`/notes/folders/${seg(folderId)}/notes`),
  createFolder: (body: { name: string; color: string }) => apiClient.post('/notes/folders', body),
  updateFolder: (id: Id, body: { name: string; color: string }) => apiClient.put(`/notes/folders/${seg(id)}`, body),
  deleteFolder: (id: Id) => apiClient.del(`/notes/folders/${seg(id)}`),
  addImage: (id: Id, file: File) => {
    const form = new FormData();
    form.append('file', file);
    return apiClient.upload<NoteImage>(`/notes/${seg(id)}/images`, form);
  },
  deleteImage: (id: Id, imageId: Id) => apiClient.del(`/notes/${seg(id)}/images/${seg(imageId)}`),
  imageBlob: (imageId: Id) => apiClient.getBlob(`/notes/images/${seg(imageId)}/view`),
  addReminder: (id: Id, body: unknown) => apiClient.post<Reminder>(`/notes/${seg(id)}/reminders`, body),
  deleteReminder: (reminderId: Id) => apiClient.del(`/notes/reminders/${seg(reminderId)}`),
  telegramStatus: () => apiClient.get<TelegramStatus>('/notes/telegram/status'),
  verifyTelegram: (code: string) => apiClient.post('/notes/telegram/verify-code', { code }),
  unlinkTelegram: () => apiClient.post('/notes/telegram/unlink'),
  testTelegram: () => apiClient.post('/notes/telegram/test'),
  trackVisit: () => apiClient.post('/notes/visit'),
  trackLeave: () => apiClient.post('/notes/leave'),
};
