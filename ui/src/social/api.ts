// Friends and chat facades over the REST client; ids and texts from outside are
// encoded into their path segments here.
import { apiClient, seg } from '../session/api';
import type { ChatMessage, Conversation, FoundUser, Friend, FriendshipStatus, IncomingRequest, OutgoingRequest } from './friends';

type Id = string | number;

export const friendsApi = {
  list: () => apiClient.get<{ friends: Friend[] }>('/friends'),
  incoming: () => apiClient.get<{ requests: IncomingRequest[] }>('/friends/requests/incoming'),
  outgoing: () => apiClient.get<{ requests: OutgoingRequest[] }>('/friends/requests/outgoing'),
  search: (q: string) => apiClient.get<{ users: FoundUser[] }>('/friends/search?q=' + encodeURIComponent(q)),
  sendRequest: (userId: Id) => apiClient.post<{ requestId?: number | null }>('/friends/requests', { userId }),
  accept: (requestId: Id) => apiClient.post(`/friends/requests/${seg(requestId)}/accept`),
  reject: (requestId: Id) => apiClient.post(`/friends/requests/${seg(requestId)}/reject`),
  cancel: (requestId: Id) => apiClient.del(`/friends/requests/${seg(requestId)}`),
  remove: (friendId: Id) => apiClient.del(`/friends/${seg(friendId)}`),
  status: (userId: Id) => apiClient.get<{ status: FriendshipStatus; requestId?: number | null }>(`/friends/status/${seg(userId)}`),
};

export const chatApi = {
  conversations: () => apiClient.get<{ conversations: Conversation[] }>('/chat/conversations'),
  messages: (friendId: Id, limit = 50, beforeId?: Id) =>
    apiClient.get<{ messages: ChatMessage[] }>(`/chat/messages/${seg(friendId)}?limit=${seg(limit)}` + (beforeId !== undefined && beforeId !== null ? `&beforeId=${seg(beforeId)}` : '')),
  send: (friendId: Id, content: string) => apiClient.post<{ message?: ChatMessage }>('/chat/messages', { receiverId: friendId, content }),
  sendFile: (friendId: Id, file: File) => {
    const form = new FormData();
    form.append('receiverId', String(friendId));
    form.append('file', file);
    return apiClient.upload<{ message?: ChatMessage }>('/chat/messages/file', form);
  },
  markRead: (friendId: Id) => apiClient.post(`/chat/read/${seg(friendId)}`),
  delete: (messageId: Id) => apiClient.del(`/chat/messages/${seg(messageId)}`),
  typing: (friendId: Id) => apiClient.post(`/chat/typing/${seg(friendId)}`),
  fileBlob: (fileId: Id) => apiClient.getBlob(`/chat/file/${seg(fileId)}`),
};
