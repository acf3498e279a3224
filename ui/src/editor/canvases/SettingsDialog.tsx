// The settings dialog: a vertical tab list of pages, each control writing its preference at
// once. Pages of other subsystems appear only when the caller supplies them.

import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { IS_DESKTOP } from '../../frame/bridge/transport';
import { UI_LANGUAGES, type UiLanguage } from '../../frame/i18n/language';
import { current_ui_language } from '../../frame/i18n/language';
import { display_version, website_address } from '../../frame/i18n/releases';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';
import { open_external_url } from '../../frame/openExternal';
import { use_preferences, type ImageNames, type ThemeChoice } from '../../frame/preferences';
import { DEFAULT_IMMERSIVE_SHORTCUT } from '../../model/shortcuts';
import { ThemedSelect } from '../ThemedSelect';
import { AUTOSTART_FAILED, readAutostart, writeAutostart } from './autostart';
import type { SettingsPage } from './canvasActions';
import { ShortcutRecorderButton } from './ShortcutRecorderButton';
import { readTrayShown } from './trayPresence';

export const INTERFACE_VERSION = '1.1.2';

const PAGE_TITLES: Readonly<Record<SettingsPage, string>> = Object.freeze({
  general: '通用',
  canvases: '画布管理',
  legacy: '本机旧画布',
  background: '后台与悬浮窗',
  shortcuts: '快捷键',
  updates: '软件更新',
});

const LANGUAGE_NAMES: Readonly<Record<UiLanguage, string>> = { 'zh-CN': '简体中文', 'zh-TW': '繁體中文', en: 'English' };

export interface SettingsDialogProps {
  readonly initialPage?: string;
  readonly desktop?: boolean;
  readonly signedIn: boolean;
  /** The canvas manager, followed by the collaborations list when there is one. */
  readonly manager?: ReactNode;
  readonly legacy?: ReactNode;
  readonly updates?: ReactNode;
  /** Opens the account's devices on the service's page; a rejection shows the failure line. */
  readonly onManageDevices?: () => Promise<void> | void;
  readonly onFeedback?: () => void;
  readonly onClose: () => void;
  /** Tests give the autostart command their own. */
  readonly autostart?: { read(): Promise<boolean>; write(enabled: boolean): Promise<boolean> };
  /** Whether a tray shows the icon now; tests give their own. */
  readonly trayShown?: () => Promise<boolean>;
}

export function settingsPages(props: Pick<SettingsDialogProps, 'desktop' | 'manager' | 'legacy' | 'updates'>): SettingsPage[] {
  const pages: SettingsPage[] = ['general'];
  if (props.manager !== undefined) pages.push('canvases');
  if (props.legacy !== undefined) pages.push('legacy');
  if (props.desktop) pages.push('background');
  pages.push('shortcuts');
  if (props.desktop && props.updates !== undefined) pages.push('updates');
  return pages;
}

/** The tab an arrow key moves to, cyclically; undefined for other keys. */
export function nextTab(pages: readonly SettingsPage[], current: SettingsPage, key: string): SettingsPage | undefined {
  const index = pages.indexOf(current);
  const step = key === 'ArrowDown' || key === 'ArrowRight' ? 1 : key === 'ArrowUp' || key === 'ArrowLeft' ? -1 : 0;
  if (step === 0) return undefined;
  return pages[(index + step + pages.length) % pages.length];
}

function GeneralPage({ desktop, signedIn, onManageDevices, onFeedback }: Pick<SettingsDialogProps, 'desktop' | 'signedIn' | 'onManageDevices' | 'onFeedback'>) {
  const { preferences, updatePreferences } = use_preferences();
  const [siteError, setSiteError] = useState('');
  const [devicesFailed, setDevicesFailed] = useState(false);
  const manageDevices = () => {
    setDevicesFailed(false);
    Promise.resolve()
      .then(onManageDevices)
      .catch(() => setDevicesFailed(true));
  };
  const transparency = Math.round((1 - preferences.backgroundOpacity) * 100);
  return (
    <div className="settings-page">
      {!desktop && (
        <p className="settings-product">
          Plumweft <span>v{display_version(INTERFACE_VERSION)}</span>
        </p>
      )}
      <div className="settings-row">
        <span aria-hidden="true">{translate('语言')}</span>
        <ThemedSelect<UiLanguage>
          label={translate('语言')}
          value={preferences.language}
          options={UI_LANGUAGES.map((language) => ({ value: language, label: LANGUAGE_NAMES[language] }))}
          onChange={(language) => updatePreferences({ language })}
        />
      </div>
      <fieldset className="settings-row">
        <legend>{translate('外观')}</legend>
        {(
          [
            ['light', '白天'],
            ['dark', '黑暗'],
            ['system', '跟随系统'],
          ] as const satisfies readonly (readonly [ThemeChoice, string])[]
        ).map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="settings-theme" checked={preferences.theme === value} onChange={() => updatePreferences({ theme: value })} />
            {translate(label)}
          </label>
        ))}
      </fieldset>
      <label className="settings-row">
        {translate('背景透明度')}
        <input
          type="range"
          min={0}
          max={100}
          value={transparency}
          onChange={(event) => updatePreferences({ backgroundOpacity: 1 - Number(event.target.value) / 100 })}
        />
        <span>{transparency}%</span>
      </label>
      <label className="settings-row">
        <input type="checkbox" checked={preferences.snapping} onChange={(event) => updatePreferences({ snapping: event.target.checked })} />
        {translate('磁吸对齐')}
      </label>
      <label className="settings-row">
        <input type="checkbox" checked={preferences.grid} onChange={(event) => updatePreferences({ grid: event.target.checked })} />
        {translate('画布网点')}
      </label>
      <fieldset className="settings-row">
        <legend>{translate('图片名称')}</legend>
        {(
          [
            ['hover', '悬浮时显示'],
            ['always', '始终显示'],
            ['never', '隐藏'],
          ] as const satisfies readonly (readonly [ImageNames, string])[]
        ).map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="settings-image-names" checked={preferences.imageNames === value} onChange={() => updatePreferences({ imageNames: value })} />
            {translate(label)}
          </label>
        ))}
      </fieldset>
      {signedIn && onManageDevices && (
        <div className="settings-row">
          <span>{translate('登录的设备')}</span>
          <button type="button" onClick={manageDevices}>
            {translate('在官网管理')}
          </button>
          {devicesFailed && <span role="alert">{translate('无法打开会员页面，请检查浏览器。')}</span>}
        </div>
      )}
      {onFeedback && (
        <div className="settings-row">
          <span>{translate('意见与建议')}</span>
          <button type="button" onClick={onFeedback}>
            {translate('提建议')}
          </button>
        </div>
      )}
      {!desktop && (
        <div className="settings-row">
          <span>{translate('官网')}</span>
          <button
            type="button"
            onClick={() => {
              setSiteError('');
              open_external_url(website_address(current_ui_language())).catch(() => setSiteError('无法打开官网，请检查浏览器。'));
            }}
          >
            {translate('访问官网')}
          </button>
          {siteError && <span role="alert">{translate(siteError)}</span>}
        </div>
      )}
    </div>
  );
}

// Whether a tray shows the icon, as the host answered when the page opened; null until then or
// when it cannot tell.
function useTrayShown(trayShown: () => Promise<boolean>): boolean | null {
  const [shown, setShown] = useState<boolean | null>(null);
  useEffect(() => {
    let alive = true;
    trayShown()
      .then((value) => alive && setShown(value))
      .catch(() => alive && setShown(null));
    return () => {
      alive = false;
    };
  }, [trayShown]);
  return shown;
}

function BackgroundPage({ autostart, trayShown }: Required<Pick<SettingsDialogProps, 'autostart' | 'trayShown'>>) {
  const tray = useTrayShown(trayShown);
  const { preferences, updatePreferences } = use_preferences();
  const [enabled, setEnabled] = useState(false);
  const [working, setWorking] = useState(true);
  const [failed, setFailed] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    autostart
      .read()
      .then((value) => alive.current && setEnabled(value))
      .catch(() => alive.current && setFailed(true))
      .finally(() => alive.current && setWorking(false));
    return () => {
      alive.current = false;
    };
  }, [autostart]);
  const flip = (next: boolean) => {
    setWorking(true);
    setFailed(false);
    autostart
      .write(next)
      .then((value) => alive.current && setEnabled(value))
      .catch(() => alive.current && setFailed(true))
      .finally(() => alive.current && setWorking(false));
  };
  return (
    <div className="settings-page">
      <label className="settings-row">
        <input type="checkbox" role="switch" checked={enabled} disabled={working} onChange={(event) => flip(event.target.checked)} />
        {translate('开机启动')}
      </label>
      {failed && <p role="alert">{translate(AUTOSTART_FAILED)}</p>}
      {/* With a tray the close button hides the window; without one it quits. The page claims
          neither until the host has answered. */}
      {tray !== null && (
        <p className="settings-note">
          {tray ? translate('点叉会保存并进入后台。通过托盘打开或退出苇匣。') : translate('这个桌面没有显示托盘图标，点叉会保存并退出苇匣。')}
        </p>
      )}
      <label className="settings-row">
        <input type="checkbox" checked={preferences.floatingCollector} onChange={(event) => updatePreferences({ floatingCollector: event.target.checked })} />
        {translate('显示悬浮收集图标')}
      </label>
      <p className="settings-note">{translate('拖入图片，加入活跃画布。双击打开苇匣。')}</p>
    </div>
  );
}

function ShortcutsPage() {
  const { preferences, updatePreferences } = use_preferences();
  const [error, setError] = useState<string | null>(null);
  return (
    <div className="settings-page">
      <div className="settings-row">
        <span>{translate('进入 / 退出沉浸模式')}</span>
        <ShortcutRecorderButton shortcut={preferences.immersiveShortcut} onChange={(immersiveShortcut) => updatePreferences({ immersiveShortcut })} onError={setError} />
        <button
          type="button"
          disabled={preferences.immersiveShortcut === DEFAULT_IMMERSIVE_SHORTCUT}
          onClick={() => {
            setError(null);
            updatePreferences({ immersiveShortcut: DEFAULT_IMMERSIVE_SHORTCUT });
          }}
        >
          {translate('恢复默认')}
        </button>
      </div>
      {error && <p role="alert">{translate(error)}</p>}
      <p className="settings-note">{translate('沉浸模式中，拖动窗口；空格 + 拖动或中键平移画布。')}</p>
    </div>
  );
}

const HOST_AUTOSTART = { read: readAutostart, write: writeAutostart };

export function SettingsDialog(props: SettingsDialogProps) {
  const desktop = props.desktop ?? IS_DESKTOP;
  const pages = settingsPages({ ...props, desktop });
  const initial = pages.find((page) => page === props.initialPage) ?? 'general';
  const [page, setPage] = useState<SettingsPage>(initial);
  const tabs = useRef<HTMLDivElement>(null);

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = nextTab(pages, page, event.key);
    if (next === undefined) return;
    event.preventDefault();
    setPage(next);
    tabs.current?.querySelector<HTMLElement>(`[data-page="${next}"]`)?.focus();
  };

  return (
    <Modal title={translate('设置')} onClose={props.onClose} wide className="settings-dialog">
      <div className="settings-layout">
        <div ref={tabs} className="settings-tabs" role="tablist" aria-orientation="vertical" aria-label={translate('设置分类')} onKeyDown={onTabKey}>
          {pages.map((candidate) => (
            <button
              key={candidate}
              type="button"
              role="tab"
              data-page={candidate}
              id={`settings-tab-${candidate}`}
              aria-selected={candidate === page}
              aria-controls="settings-panel"
              tabIndex={candidate === page ? 0 : -1}
              onClick={() => setPage(candidate)}
            >
              {translate(PAGE_TITLES[candidate])}
            </button>
          ))}
        </div>
        <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${page}`} className="settings-panel">
          {page === 'general' && <GeneralPage desktop={desktop} signedIn={props.signedIn} onManageDevices={props.onManageDevices} onFeedback={props.onFeedback} />}
          {page === 'canvases' && props.manager}
          {page === 'legacy' && props.legacy}
          {page === 'background' && <BackgroundPage autostart={props.autostart ?? HOST_AUTOSTART} trayShown={props.trayShown ?? readTrayShown} />}
          {page === 'shortcuts' && <ShortcutsPage />}
          {page === 'updates' && props.updates}
        </div>
      </div>
    </Modal>
  );
}
