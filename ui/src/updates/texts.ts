// The update flow's texts, in the source language; translate() shows them.

import { translate } from '../frame/i18n/translate';
import type { CheckState, InstallPhase } from './hooks';
import { displayVersion } from './versions';

export function updateStatusText(state: CheckState): string | null {
  switch (state.kind) {
    case 'checking':
      return translate('正在检查更新…');
    case 'current':
      return translate('已是最新版本');
    case 'available':
      return translate('发现新版本 {v0}', { v0: displayVersion(state.release.version) });
    case 'unsupported':
      return translate('官网尚未提供此平台的版本');
    case 'error':
      return translate('检查失败，请检查网络后重试');
    default:
      return null;
  }
}

function failureText(reason: 'download' | 'save' | 'install'): string {
  if (reason === 'download') return translate('下载或签名校验失败，未安装更新。');
  if (reason === 'save') return translate('画布保存失败，已停止安装。请先解决保存问题。');
  return translate('安装或重启失败，请重试或前往官网下载。');
}

export function installPhaseText(phase: InstallPhase): string {
  switch (phase.kind) {
    case 'idle':
      return translate('安装后将自动重启，画布和设置会保留。');
    case 'downloading':
      return translate('正在下载并校验…');
    case 'saving':
      return translate('正在保存画布并创建备份…');
    case 'installing':
      return translate('正在安装更新…');
    case 'restarting':
      return translate('正在重启…');
    case 'failed':
      return failureText(phase.reason);
  }
}

const MEBIBYTE = 1048576;

/** "12.3 MB", or "12.3 MB / 40.0 MB" once the total is known. */
export function downloadedText(downloaded: number, total?: number): string {
  const mb = (bytes: number) => `${(bytes / MEBIBYTE).toFixed(1)} MB`;
  return total === undefined ? mb(downloaded) : `${mb(downloaded)} / ${mb(total)}`;
}
