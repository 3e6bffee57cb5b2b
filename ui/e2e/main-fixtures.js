// Bridge answers for the browser tests: one organisation (both pages) and a scan of each level.
import { readFileSync } from "node:fs";

export const org = {
  name: "Công ty Cổ phần Ánh Dương",
  itEmail: "it@anhduong.vn",
  dpoEmail: "dpo@anhduong.vn",
  logoUrl: null,
  consentVersion: "2026.05.01",
  hardBlockOnDecline: false,
  backendUrl: null,
};

const software = [
  { id: "com.adobe.Photoshop", name: "Adobe Photoshop 2025", vendor: "Adobe", version: "26.1", installDate: "2025-11-30", status: "attention" },
  { id: "com.microsoft.VSCode", name: "Visual Studio Code", vendor: "Microsoft", version: "1.95.3", installDate: "2025-08-22", status: "free" },
  { id: "com.figma.Desktop", name: "Figma", vendor: "Figma", version: "125.6.5", installDate: "2026-02-04", status: "licensed" },
  { id: "com.example.tool", name: "Local build tool with a rather long name that does not fit", vendor: "—", version: "—", installDate: "2026-01-14", status: "unknown" },
  { id: "com.autodesk.AutoCAD", name: "AutoCAD 2025", vendor: "Autodesk", version: "25.0", installDate: "2025-06-01", status: "attention" },
  { id: "com.microsoft.Word", name: "Microsoft Word", vendor: "Microsoft", version: "16.89", installDate: "2025-10-12", status: "licensed" },
  { id: "com.jetbrains.intellij", name: "IntelliJ IDEA", vendor: "JetBrains", version: "2024.3", installDate: "2025-12-03", status: "attention" },
  { id: "org.videolan.vlc", name: "VLC", vendor: "VideoLAN", version: "3.0.21", installDate: "2025-03-09", status: "free" },
];

const osLicense = (status, edition, detail) => ({
  status,
  edition,
  channel: null,
  genuine: true,
  suspicious: status === "attention",
  detail,
  signals: status === "attention" ? ["sip_disabled"] : [],
});

export const scans = {
  critical: {
    scannedAt: "2026-03-05T07:04:00Z",
    status: "critical",
    totalSoftware: software.length,
    attentionCount: 3,
    software,
    osLicense: osLicense("attention", "macOS 14.6.1 Sonoma", "System Integrity Protection is turned off on this device."),
  },
  warning: {
    scannedAt: "2026-03-05T07:04:00Z",
    status: "warning",
    totalSoftware: 4,
    attentionCount: 1,
    software: software.slice(0, 4),
    osLicense: osLicense("not_applicable", "macOS 14.6.1 Sonoma", null),
  },
  ok: {
    scannedAt: "2026-03-05T07:04:00Z",
    status: "ok",
    totalSoftware: 3,
    attentionCount: 0,
    software: software.filter((s) => s.status !== "attention").slice(0, 3),
    osLicense: osLicense("licensed", "Windows 11 Pro", null),
  },
};

export const exchange = { at: "2026-03-05T07:05:12Z", op: "report", ok: true, detail: "200 OK" };

// The report body the agent stores for `scans.critical`, written by the agent's own report code
// (verdicts, tally, system object with the anonymised user name, keys in byte order) on this
// machine, with the scan's duration set to 3 ms.
export const storedBody = JSON.parse(readFileSync(new URL("../test/fixtures/report-body.json", import.meta.url), "utf8"));

// An organisation whose name and addresses are long (over 70 characters), in Vietnamese.
export const longOrg = {
  ...org,
  name: "Công ty Trách nhiệm Hữu hạn Thương mại và Dịch vụ Công nghệ Thông tin Ánh Dương Miền Nam",
  itEmail: "phong.cong.nghe.thong.tin.va.ho.tro.nguoi.dung@chi-nhanh-mien-nam.anhduong-group.com.vn",
  dpoEmail: "bo.phan.bao.ve.du.lieu.ca.nhan.va.tuan.thu.phap.ly@chi-nhanh-mien-nam.anhduong.com.vn",
};

// Values that carry a right-to-left override: the override must not reorder the text around them.
const RLO = "\u202E";
export const rtlOrg = { ...org, name: `Ánh Dương ${RLO}Holdings` };
export const rtlScan = {
  ...scans.warning,
  software: [
    { id: `com.adobe.${RLO}Photoshop`, name: `${RLO}Adobe`, vendor: `Adobe${RLO}`, version: `25.10${RLO}`, installDate: "2025-11-30", status: "attention" },
    ...scans.warning.software.slice(1),
  ],
};
export const rtlBody = { software: [{ name: `${RLO}Photoshop`, version: "25.10" }], system: { hostname: `may-${RLO}01` } };
export const longBody = {
  system: { hostname: longOrg.itEmail, organisation: longOrg.name },
};
