// The canvas model library in one import, for the board, the item editors,
// the editor shell and the snapshot renderer.

export * from './align.ts';
export * from './canvasFactory.ts';
export * from './color.ts';
export * from './duplicate.ts';
export * from './geometry.ts';
export * from './groups.ts';
export * from './links.ts';
export * from './mediaItems.ts';
export * from './modelEnv.ts';
export * from './pen.ts';
export * from './penPath.ts';
export * from './reorder.ts';
export * from './shapes.ts';
export * from './viewport.ts';
export { clampItem, clampProject } from './clamp.ts';
export { fitsBytes, LIMITS, truncateRuns, truncateToBytes } from './textLimits.ts';
