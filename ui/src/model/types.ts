// The workspace document as the editor holds it. Keys that no rule names stay
// on the objects untouched; the few the UI itself uses are listed.

export type SchemaVersion = 2 | 3 | 4;

export type ItemType = 'image' | 'video' | 'audio' | 'shape' | 'text' | 'link';

export type ShapeKind = 'rectangle' | 'ellipse' | 'triangle' | 'diamond' | 'arrow' | 'path';

export type ArrowAxis = 'horizontal' | 'vertical' | 'diagonal';

export type TextStyle = 'plain' | 'note';

export interface TextRun {
  text: string;
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  highlight?: string;
}

export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export interface CanvasItem {
  id: string;
  type: ItemType;
  title: string;
  createdAt: string;
  x: number;
  y: number;
  width: number;
  height: number;
  groupId?: string;
  locked?: boolean;
  shape?: ShapeKind;
  points?: number[];
  fill?: string;
  stroke?: string;
  textColor?: string;
  color?: string;
  textOpacity?: number;
  fillOpacity?: number;
  strokeOpacity?: number;
  arrowAxis?: ArrowAxis;
  fontSize?: number;
  strokeWidth?: number;
  textStyle?: TextStyle;
  flipX?: boolean;
  flipY?: boolean;
  content?: string;
  textRuns?: TextRun[];
  linkTitle?: string;
  linkDescription?: string;
  linkPreviewUrl?: string;
  assetId?: string;
  assetName?: string;
  mime?: string;
  url?: string;
}

export interface Project {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  viewport: Viewport;
  items: CanvasItem[];
}

export interface Workspace {
  schemaVersion: SchemaVersion;
  activeProjectId: string;
  projects: Project[];
}
