// Records exchanged with the back end (camelCase JSON keys).

export interface SetupStatus {
  hasXaiKey: boolean;
  hasXCredentials: boolean;
  xConnected: boolean;
  username?: string | null;
  onboardingComplete: boolean;
}

export interface AppSecrets {
  xaiApiKey?: string | null;
  xClientId?: string | null;
  xClientSecret?: string | null;
}

export interface SecretsDebugInfo {
  storagePath: string;
  hasXaiKey: boolean;
  hasXClientId: boolean;
  xClientIdPreview: string | null;
  hasXClientSecret: boolean;
}

export interface AuthStatus {
  connected: boolean;
  username: string | null;
  userId: string | null;
}

export type MediaType = 'image' | 'video';

export interface GeneratedMedia {
  id: string;
  filePath: string;
  thumbnailPath: string | null;
  prompt: string;
  url?: string | null;
  mediaType: MediaType;
  duration: number | null;
}

export interface VaultItem {
  id: string;
  prompt: string;
  caption: string | null;
  filePath: string;
  thumbnailPath: string | null;
  mediaType: MediaType;
  aspectRatio: string | null;
  duration: number | null;
  isFavorite: boolean;
  isTemplate: boolean;
  tags: string | null;
  formatId: string | null;
  formatOverlay: string | null;
  createdAt: string;
}

/** One page of the vault's listing and the size of the whole listing. */
export interface VaultPage {
  total: number;
  items: VaultItem[];
}

export interface UsageStats {
  imageGenerations: number;
  imageEdits: number;
  videoGenerations: number;
  captions: number;
  posts: number;
  estimatedCostUsd: number;
}

export interface BrandKit {
  name: string;
  primaryColor: string;
  accentColor: string;
  watermarkPath: string | null;
  showWatermark: boolean;
  topFontSize: number;
  bottomFontSize: number;
}

export interface FormatOverlay {
  topText?: string | null;
  bottomText?: string | null;
  headline?: string | null;
  quote?: string | null;
  attribution?: string | null;
  label?: string | null;
}

export type OverlayField = keyof FormatOverlay;

export interface GenerateOptions {
  prompt: string;
  count: number;
  aspectRatio: string;
  qualityMode: string;
  resolution?: string | null;
  referenceImagePath?: string | null;
  editPrompt?: string | null;
}

export interface GenerateVideoOptions {
  prompt: string;
  aspectRatio: string;
  duration: number;
  resolution: string;
  sourceImagePath?: string | null;
  userPrompt?: string | null;
}

export interface EditSegment {
  filePath: string;
  startSeconds: number;
  endSeconds: number;
}

export interface CaptionBurnOptions {
  text: string;
  position: string;
  fontSize: number;
}

export interface PostResult {
  tweetId: string;
  tweetUrl: string;
}
