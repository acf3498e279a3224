// One colour with its opacity: a theme-following switch, a colour well, the palette and a
// transparency slider. An absent colour means "follow the theme" where the owner allows it.

import { translate } from '../frame/i18n/translate.ts';
import { colorWithAlpha } from '../model/color.ts';
import './editor.css';

export const SWATCHES: readonly string[] = Object.freeze(['#000000', '#ffffff', '#526fe8', '#e05b60', '#e6b94a', '#2fac6c', '#9567c5']);

export type ThemeColorName = '--text' | '--surface';

const THEME_FALLBACKS: Readonly<Record<ThemeColorName, { dark: string; light: string }>> = {
  '--text': { dark: '#eef2ef', light: '#252a27' },
  '--surface': { dark: '#333333', light: '#ffffff' },
};

const SIX_DIGIT_HEX = /^#[0-9a-f]{6}$/i;

/** The theme's colour as a colour well can show it: the root's custom property when it is
 *  a six-digit colour, else the theme's known value. */
export function readThemeColor(name: ThemeColorName, root: HTMLElement = document.documentElement): string {
  const value = getComputedStyle(root).getPropertyValue(name).trim();
  if (SIX_DIGIT_HEX.test(value)) return value.toLowerCase();
  const fallback = THEME_FALLBACKS[name];
  return root.dataset.theme === 'dark' ? fallback.dark : fallback.light;
}

export interface ColorFollow {
  readonly themeColor: string;
  /** Whether the opacity stays adjustable while the colour follows the theme. */
  readonly opacity: boolean;
}

export interface ColorControlProps {
  readonly label: string;
  readonly color: string | undefined;
  readonly opacity?: number | undefined;
  readonly fallback?: string;
  /** An absent colour reports "follow the theme". */
  readonly onChange: (color: string | undefined, opacity: number) => void;
  readonly follow?: ColorFollow | undefined;
}

export interface ColorView {
  readonly following: boolean;
  readonly color: string;
  readonly opacity: number;
}

function hasColor(color: string | undefined): color is string {
  return color !== undefined && color !== '';
}

export function colorView({ color, opacity = 1, fallback = '#000000', follow }: ColorControlProps): ColorView {
  const following = follow !== undefined && !hasColor(color);
  const shown = following ? follow.themeColor : !hasColor(color) || color === 'none' ? fallback : color;
  return { following, color: shown, opacity: color === 'none' ? 0 : opacity };
}

/** The slider's transparency percentage for an opacity. */
export function transparencyOf(opacity: number): number {
  return Math.round((1 - opacity) * 100);
}

/** The opacity a transparency percentage stands for; whole percentages stay exact decimals. */
export function opacityOf(transparency: number): number {
  return (100 - transparency) / 100;
}

export function ColorControl(props: ColorControlProps) {
  const { label, onChange, follow } = props;
  const fallback = props.fallback ?? '#000000';
  const view = colorView(props);
  const transparency = transparencyOf(view.opacity);
  const choose = (color: string) => onChange(color, view.opacity);
  return (
    <div className="color-control" role="group" aria-label={label}>
      <div className="color-control-head">
        <span className="field-label">{label}</span>
        {follow !== undefined && (
          <label className="color-follow">
            <input
              type="checkbox"
              role="switch"
              aria-label={translate('{v0}跟随主题', { v0: label })}
              checked={view.following}
              onChange={() => onChange(view.following ? fallback : undefined, view.opacity)}
            />
            <span>{translate('跟随主题')}</span>
          </label>
        )}
      </div>
      <div className="color-control-row">
        <label className="color-well" title={translate('选择{v0}颜色', { v0: label })}>
          <span className="color-well-sample" style={{ background: colorWithAlpha(view.color, view.opacity) }} />
          <input
            type="color"
            aria-label={translate('{v0}颜色', { v0: label })}
            value={SIX_DIGIT_HEX.test(view.color) ? view.color.toLowerCase() : fallback}
            onChange={(event) => choose(event.currentTarget.value)}
          />
        </label>
        {SWATCHES.map((swatch) => (
          <button
            key={swatch}
            type="button"
            className="color-swatch"
            aria-label={swatch}
            title={swatch}
            aria-pressed={!view.following && view.color.toLowerCase() === swatch}
            style={{ background: swatch }}
            onClick={() => choose(swatch)}
          />
        ))}
      </div>
      <label className="color-opacity">
        <span>{translate('透明度')}</span>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={transparency}
          aria-label={translate('透明度')}
          aria-valuetext={`${transparency}%`}
          disabled={view.following && follow !== undefined && !follow.opacity}
          onChange={(event) => onChange(view.following ? undefined : view.color, opacityOf(Number(event.currentTarget.value)))}
        />
        <output>{`${transparency}%`}</output>
      </label>
    </div>
  );
}
