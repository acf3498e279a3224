import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from './language';
import { TechnicalDetail } from './TechnicalDetail';

afterEach(() => {
  cleanup();
  set_ui_language('zh-CN');
});

describe('TechnicalDetail', () => {
  it('renders nothing without detail or children', () => {
    const { container } = render(<TechnicalDetail detail="" />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['a known sentence as a translated paragraph', '画布太大', 'p', 'Canvas is too large'],
    ['anything else as raw code text', 'cloud_http_503:busy:r1', 'code', 'cloud_http_503:busy:r1'],
  ])('shows %s', (_, detail, tag, shown) => {
    set_ui_language('en');
    const { container } = render(<TechnicalDetail detail={detail} />);
    expect(container.querySelector('summary')?.textContent).toBe('Technical details');
    expect(container.querySelector(`.technical-detail > ${tag}`)?.textContent).toBe(shown);
  });

  it('calls onOpen each time the block is opened', async () => {
    const onOpen = vi.fn();
    const { container } = render(
      <TechnicalDetail onOpen={onOpen}>
        <button type="button">copy</button>
      </TechnicalDetail>,
    );
    const details = container.querySelector('details') as HTMLDetailsElement;
    for (const open of [true, false, true]) {
      details.open = open;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    expect(onOpen).toHaveBeenCalledTimes(2);
  });
});
