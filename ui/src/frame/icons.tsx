// The few line icons the frame draws itself.

import type { ReactNode } from 'react';

function Icon({ size = 16, children }: { size?: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const CloseIcon = ({ size }: { size?: number }) => (
  <Icon size={size}>
    <path d="M18 6 6 18M6 6l12 12" />
  </Icon>
);

export const MinimizeIcon = () => (
  <Icon size={14}>
    <path d="M5 12h14" />
  </Icon>
);

export const MaximizeIcon = () => (
  <Icon size={14}>
    <rect x="5" y="5" width="14" height="14" rx="1" />
  </Icon>
);

export const RestoreIcon = () => (
  <Icon size={14}>
    <rect x="4" y="8" width="12" height="12" rx="1" />
    <path d="M8 8V5a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-3" />
  </Icon>
);

export const WarningIcon = () => (
  <Icon size={40}>
    <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    <path d="M12 9v4M12 17h.01" />
  </Icon>
);

export const ReloadIcon = () => (
  <Icon>
    <path d="M21 12a9 9 0 1 1-2.6-6.4L21 8" />
    <path d="M21 3v5h-5" />
  </Icon>
);
