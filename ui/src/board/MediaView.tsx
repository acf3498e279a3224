// Pictures, videos and audio of the board: a missing address is waited for,
// a failing element is rebuilt twice before the error state offers a retry.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { translate } from '../frame/i18n/translate.ts';
import type { MediaKind } from '../model/mediaItems.ts';
import { IMAGE_CACHE_CAPACITY, IMAGE_CACHE_FREE_BYTES, ImageCache, imageCacheKey } from './imageCache.ts';
import Play from 'lucide-react/icons/play';
import Pause from 'lucide-react/icons/pause';
import Volume2 from 'lucide-react/icons/volume-2';
import VolumeX from 'lucide-react/icons/volume-x';

// Pictures on show count in full; the free ones kept for later are held to a budget.
function decodedBytes(image: HTMLImageElement): number {
  return (image.naturalWidth || 0) * (image.naturalHeight || 0) * 4;
}

/** Decoded pictures shared by every board of the page. */
export const boardImageCache = new ImageCache<HTMLImageElement>(IMAGE_CACHE_CAPACITY, IMAGE_CACHE_FREE_BYTES, decodedBytes);

// Version addresses that did not load (a picture the host cannot scale): their file is shown instead.
const failedVersions = new Set<string>();

export const MEDIA_RETRY_DELAYS: readonly number[] = [500, 1500];
export const MISSING_ADDRESS_WAIT = 4000;

const ERROR_TEXTS: Record<MediaKind, { title: string; hint: string }> = {
  audio: { title: '这个音频暂时无法播放', hint: '可能是当前系统不支持此编码' },
  video: { title: '这个视频暂时无法播放', hint: '可能是当前系统不支持此编码' },
  image: { title: '无法显示这张图片', hint: '请检查素材文件是否仍然存在' },
};

type Phase = 'loading' | 'ready' | 'pending' | 'error';

function MediaIcon({ kind }: { kind: MediaKind }) {
  return (
    <svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true" focusable="false">
      {kind === 'image' && <path d="M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4" />}
      {kind === 'video' && <path d="M4 6h11v12H4zM15 10l5-3v10l-5-3" />}
      {kind === 'audio' && <path d="M9 18V6l10-2v12M9 18a3 3 0 1 1-3-3 3 3 0 0 1 3 3zM19 16a3 3 0 1 1-3-3 3 3 0 0 1 3 3z" />}
    </svg>
  );
}

/**
 * The attempt logic apart from any element: `failed` is called by an element's
 * error, `retry` by the button. Each rebuild changes `attempt`, the key of the element.
 * An address that is `coming` (a version being made) is waited for without the missing timeout.
 */
export function useMediaAttempts(address: string | undefined, cached: boolean, coming = false) {
  const [phase, setPhase] = useState<Phase>('loading');
  const [attempt, setAttempt] = useState(0);
  const failures = useRef(0);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const missing = address === undefined && !cached && !coming;
  useEffect(() => {
    if (!missing) return undefined;
    setPhase('pending');
    const wait = setTimeout(() => setPhase('error'), MISSING_ADDRESS_WAIT);
    return () => {
      clearTimeout(wait);
      setPhase((current) => (current === 'pending' ? 'loading' : current));
    };
  }, [missing, attempt]);

  // A new address is a new source: what the old one did says nothing of it (a file that came
  // late, or the same file opened again after its old address was revoked).
  useEffect(() => {
    failures.current = 0;
    clearTimeout(retryTimer.current);
    if (address !== undefined) setPhase((current) => (current === 'error' || current === 'pending' ? 'loading' : current));
  }, [address]);

  useEffect(() => () => clearTimeout(retryTimer.current), []);

  const failed = useCallback(() => {
    const delay = MEDIA_RETRY_DELAYS[failures.current];
    failures.current += 1;
    clearTimeout(retryTimer.current);
    if (delay === undefined) {
      setPhase('error');
      return;
    }
    setPhase('pending');
    retryTimer.current = setTimeout(() => {
      setPhase('loading');
      setAttempt((n) => n + 1);
    }, delay);
  }, []);

  const retry = useCallback(() => {
    failures.current = 0;
    clearTimeout(retryTimer.current);
    setPhase('loading');
    setAttempt((n) => n + 1);
  }, []);

  const loaded = useCallback(() => {
    failures.current = 0;
    setPhase((current) => (current === 'error' ? current : 'ready'));
  }, []);

  return { phase, attempt, failed, retry, loaded };
}

function ImageElement({
  scope,
  assetId,
  address,
  onLoaded,
  onFailed,
}: {
  scope: string;
  assetId: string;
  address: string | undefined;
  onLoaded: () => void;
  onFailed: () => void;
}) {
  const holder = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = holder.current;
    if (box === null) return undefined;
    const key = imageCacheKey(scope, assetId);
    let shown: HTMLImageElement | undefined;
    let cancelled = false;
    const show = (image: HTMLImageElement) => {
      if (shown !== undefined && shown !== image) {
        shown.remove();
        boardImageCache.release(key, shown);
      }
      shown = image;
      box.replaceChildren(image);
    };
    const entry = boardImageCache.take(key);
    if (entry !== undefined) {
      show(entry.image);
      onLoaded();
      if (address === undefined || entry.src === address) {
        return () => {
          cancelled = true;
          if (shown !== undefined) boardImageCache.release(key, shown);
          shown?.remove();
        };
      }
    }
    if (address !== undefined) {
      const image = new Image();
      image.decoding = 'async';
      image.draggable = false;
      image.alt = '';
      image.onerror = () => {
        if (!cancelled) onFailed();
      };
      image.onload = () => {
        void image
          .decode()
          .catch(() => undefined)
          .then(() => {
            if (cancelled) return;
            // The picture it replaces is released first, so the cache takes the new one in its place.
            show(image);
            boardImageCache.store(scope, assetId, image, address);
            onLoaded();
          });
      };
      image.src = address;
      if (shown === undefined) {
        shown = image;
        box.replaceChildren(image);
      }
    }
    return () => {
      cancelled = true;
      if (shown !== undefined) boardImageCache.release(key, shown);
      shown?.remove();
    };
    // The callbacks are stable; a new address or asset loads anew.
  }, [scope, assetId, address, onLoaded, onFailed]);
  return <div ref={holder} className="image-holder" style={{ width: '100%', height: '100%' }} />;
}

function minutes(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** "position / duration", each as minutes and two-digit seconds. */
export function playbackText(position: number, duration: number): string {
  return `${minutes(position)} / ${minutes(duration)}`;
}

function VideoElement({ address, onLoaded, onFailed }: { address: string; onLoaded: () => void; onFailed: () => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(1);
  const [fullScreen, setFullScreen] = useState(false);

  useEffect(() => {
    const element = video.current;
    if (element === null) return undefined;
    const changed = () => setFullScreen(document.fullscreenElement === element);
    document.addEventListener('fullscreenchange', changed);
    return () => document.removeEventListener('fullscreenchange', changed);
  }, []);

  const toggle = () => {
    const element = video.current;
    if (element === null) return;
    if (element.paused) void element.play().catch(() => undefined);
    else element.pause();
  };

  const keyDown = (event: ReactKeyboardEvent<HTMLVideoElement>) => {
    if (event.key !== ' ' && event.key !== 'Enter') return;
    event.preventDefault();
    event.stopPropagation();
    toggle();
  };

  const toggleMute = () => {
    const element = video.current;
    if (element === null) return;
    if (element.muted || element.volume === 0) {
      element.muted = false;
      if (element.volume === 0) element.volume = 1;
    } else {
      element.muted = true;
    }
  };

  return (
    <>
      <div className="board-media">
        <video
          ref={video}
          src={address}
          preload="metadata"
          playsInline
          tabIndex={0}
          controls={fullScreen}
          onKeyDown={keyDown}
          onLoadedMetadata={(event) => {
            setDuration(event.currentTarget.duration);
            onLoaded();
          }}
          onTimeUpdate={(event) => setPosition(event.currentTarget.currentTime)}
          onDurationChange={(event) => setDuration(event.currentTarget.duration)}
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onVolumeChange={(event) => {
            setMuted(event.currentTarget.muted);
            setVolume(event.currentTarget.volume);
          }}
          onError={onFailed}
        />
      </div>
      <div className="video-transport">
        <button type="button" className="play" aria-label={translate(playing ? '暂停视频' : '播放视频')} onClick={toggle}>
          {playing ? <Pause size={14} /> : <Play size={14} />}
        </button>
        <input
          className="seek"
          type="range"
          min={0}
          max={Number.isFinite(duration) && duration > 0 ? duration : 0}
          step="any"
          value={position}
          aria-label={translate('播放进度')}
          aria-valuetext={playbackText(position, duration)}
          onChange={(event) => {
            const element = video.current;
            if (element !== null) element.currentTime = Number(event.currentTarget.value);
          }}
        />
        <span className="time">{playbackText(position, duration)}</span>
        <button type="button" className="mute" aria-label={translate(muted || volume === 0 ? '取消静音' : '静音')} onClick={toggleMute}>
          {muted || volume === 0 ? <VolumeX size={14} /> : <Volume2 size={14} />}
        </button>
        <input
          className="volume"
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={muted ? 0 : volume}
          aria-label={translate('音量')}
          onChange={(event) => {
            const element = video.current;
            if (element === null) return;
            element.volume = Number(event.currentTarget.value);
            element.muted = false;
          }}
        />
      </div>
    </>
  );
}

export interface MediaViewProps {
  readonly kind: MediaKind;
  readonly assetId: string | undefined;
  /** What is shown: for a picture, the version chosen for its size on screen. */
  readonly address: string | undefined;
  /** The file itself, shown when a version does not load. */
  readonly fullAddress?: string | undefined;
  /** The version is still being made: none is shown yet (or the picture shown before), not the file. */
  readonly versionComing?: boolean;
  readonly scope: string;
}

export function MediaView({ kind, assetId, address: chosen, fullAddress, versionComing = false, scope }: MediaViewProps) {
  const [, setFallbacks] = useState(0);
  const address = chosen !== undefined && failedVersions.has(chosen) ? fullAddress : chosen;
  const cached = kind === 'image' && assetId !== undefined && boardImageCache.has(imageCacheKey(scope, assetId));
  const attempts = useMediaAttempts(address, cached, versionComing && address === undefined);
  const { phase, attempt, retry, loaded } = attempts;
  const failedAttempt = attempts.failed;
  const failed = useCallback(() => {
    if (address !== undefined && fullAddress !== undefined && address !== fullAddress) {
      failedVersions.add(address);
      setFallbacks((n) => n + 1);
      return;
    }
    failedAttempt();
  }, [address, fullAddress, failedAttempt]);
  if (phase === 'error') {
    const texts = ERROR_TEXTS[kind];
    return (
      <div className="board-media-frame">
        <div className="board-media error">
          <div className="media-error" role="alert">
            <MediaIcon kind={kind} />
            <strong>{translate(texts.title)}</strong>
            <span>{translate(texts.hint)}</span>
            <button type="button" className="media-retry" onClick={retry}>
              {translate('重试')}
            </button>
          </div>
        </div>
      </div>
    );
  }
  const pending = phase === 'pending';
  if (kind === 'video' && !pending && address !== undefined) {
    return (
      <div className="board-media-frame" aria-busy={phase === 'loading' ? true : undefined}>
        <VideoElement key={attempt} address={address} onLoaded={loaded} onFailed={failed} />
      </div>
    );
  }
  let element = null;
  if (kind === 'image' && assetId !== undefined) {
    element = <ImageElement key={attempt} scope={scope} assetId={assetId} address={pending ? undefined : address} onLoaded={loaded} onFailed={failed} />;
  } else if (kind === 'audio' && !pending && address !== undefined) {
    element = <audio key={attempt} src={address} controls preload="metadata" onLoadedMetadata={loaded} onError={failed} />;
  }
  return (
    <div className="board-media-frame" aria-busy={pending || phase === 'loading' ? true : undefined}>
      <div className={`board-media${pending ? ' pending' : ''}`}>{element}</div>
    </div>
  );
}
