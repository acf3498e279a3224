import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { StartPage } from './StartPage';

describe('StartPage', () => {
  it('renders the product name', () => {
    render(<StartPage />);
    expect(screen.getByTestId('brand').textContent).toBe('苇匣');
  });
});
