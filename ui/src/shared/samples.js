// What the read commands answer when a page runs outside the desktop shell (a plain browser
// during development). Each call gets its own copy.

const loadedAt = Date.now();
const TWELVE_MINUTES_MS = 12 * 60 * 1000;

export const SAMPLE_ORG = {
  name: "Công ty Mẫu",
  itEmail: "it@example.org",
  dpoEmail: "dpo@example.org",
  logoUrl: null,
  consentVersion: "2026.05.01",
  hardBlockOnDecline: false,
  backendUrl: null,
};

export const SAMPLE_SOFTWARE = [
  { id: "m365", name: "Microsoft 365", vendor: "Microsoft", version: "2410", installDate: "2025-10-12", status: "licensed" },
  { id: "figma", name: "Figma", vendor: "Figma Inc.", version: "125.6", installDate: "2026-02-04", status: "licensed" },
  { id: "vscode", name: "Visual Studio Code", vendor: "Microsoft", version: "1.95", installDate: "2025-08-22", status: "free" },
  { id: "photoshop", name: "Adobe Photoshop", vendor: "Adobe", version: "25.10", installDate: "2025-11-30", status: "attention" },
  { id: "slack", name: "Slack", vendor: "Salesforce", version: "4.41", installDate: "2026-01-14", status: "licensed" },
];

const sampleScannedAt = new Date(loadedAt - TWELVE_MINUTES_MS).toISOString();

export function sampleOrg() {
  return { ...SAMPLE_ORG };
}

export function sampleScan(scannedAt = sampleScannedAt) {
  return {
    scannedAt,
    status: "warning",
    totalSoftware: SAMPLE_SOFTWARE.length,
    attentionCount: 1,
    software: SAMPLE_SOFTWARE.map((entry) => ({ ...entry })),
  };
}

export function samplePayload() {
  return {
    device: { hostname: "dev-macbook", username: "dev.user", os: "macos", osVersion: "14.6" },
    scannedAt: sampleScannedAt,
    software: SAMPLE_SOFTWARE.map(({ name, version, installDate }) => ({ name, version, installDate })),
    agentVersion: "0.1.0",
  };
}
