export { assetUrl, cloudAssetUrl, type AssetPurpose } from './assetUrl';
export { emit, emitTo, listen, type Unlisten } from './events';
export { invoke, type InvokeArgs, type InvokeOptions } from './invoke';
export { hostInfo, isDesktop, isDesktopMac } from './runtime';
export { clipboard, dialog, opener, processControl, windowState } from './services';
export { currentWindow, installCloseHandling, runCloseHandlers, type CloseRequest } from './window';
