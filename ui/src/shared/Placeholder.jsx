export function Placeholder({ line }) {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-2 bg-slate-50 p-6 text-slate-900">
      <h1 className="text-2xl font-semibold text-emerald-700">Korvane</h1>
      <p className="text-sm text-slate-600">{line}</p>
    </main>
  );
}
