// The storage service's records, with the keys the pages read.
type Id = string | number;

// A row of a folder listing, of a friend's share or of the trash.
export interface StorageItem {
  type: 'folder' | 'file';
  id: Id;
  name: string;
  fileId?: Id;
  size?: number;
  fileSize?: number;
  contentType?: string;
  createdAt?: string;
}
export interface StorageFolder {
  id: Id;
  name: string;
  parentId: Id | null;
}
export interface Crumb { id: Id; name: string }
export interface TrashEntry { type: 'folder' | 'file'; id: Id; name: string; deletedAt?: string }

// A quick-share link of the signed-in user.
export interface QuickShareLink { id: string; fileId: string; fileName: string; fileSize: number; uploadedAt: string; downloadCount: number; downloadUrl: string }
export interface QuickShareUpload { id: string; downloadUrl?: string; deleteUrl?: string; deleteToken?: string }

export interface UploadBox {
  id: Id; name: string; url?: string; hasPassword?: boolean; isActive?: boolean; active?: boolean;
  receivedCount?: number; receivedBytes?: number; folderName?: string; maxFiles?: number | null; expiresAt?: string | null;
}
export interface BoxUpload { id: Id; fileName: string; fileSize: number; senderName?: string | null; senderMessage?: string | null; createdAt?: string }

// What a public link or a quick-share file shows before it is fetched.
export interface PublicFileInfo { fileName: string; fileSize: number; contentType?: string; downloadCount?: number | null; hasPassword?: boolean }

// A new public link: its address at the top or inside `share`, under either name.
export type ShareAnswer = { share?: { url?: string; shareUrl?: string }; url?: string; shareUrl?: string } | undefined;
