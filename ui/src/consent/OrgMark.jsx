// The organisation's logo, or the first character of its name on the primary gradient.
export function OrgMark({ name, logoUrl }) {
  if (typeof logoUrl === "string" && logoUrl !== "") {
    return <img src={logoUrl} alt={name ?? ""} className="h-10 w-10 shrink-0 rounded-lg object-cover" />;
  }
  const initial = Array.from(name ?? "")[0] ?? "";
  return (
    <div
      aria-hidden="true"
      data-mark="initial"
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br from-primary-500 to-primary-700 text-base font-bold text-white"
    >
      {initial}
    </div>
  );
}
