// Saved connection records on the service, one store for every kind.
import { apiClient, seg } from '../session/api';

export function savedConnections(type: string) {
  return {
    list: () => apiClient.get<SavedConnection[]>(`/connections/type/${type}`),
    save: (name: string, connectionData: Record<string, unknown>) =>
      apiClient.post<SavedConnection>('/connections', { type, name, connectionData }),
    remove: (id: string | number) => apiClient.del(`/connections/${seg(id)}`),
  };
}

export interface SavedConnection {
  id: string | number;
  name: string;
  connectionData: Record<string, unknown>;
}

export const sshConnections = savedConnections('ssh');
