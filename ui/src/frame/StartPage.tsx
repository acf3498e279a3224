// The page shown until the application frame takes over the root element.
export function StartPage() {
  return (
    <main className="pw-start" style={{ display: 'grid', placeItems: 'center', height: '100%' }}>
      <h1 className="pw-brand" data-testid="brand">
        苇匣
      </h1>
    </main>
  );
}
