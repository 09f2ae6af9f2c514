// Every page of a filled ledger checked with axe-core, on a desktop and on a phone, in the light
// and the dark theme: a serious or critical finding fails, named with its rule, page and elements.
// The dark runs come from the system setting (the theme's default choice follows it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, setupFirstUser } from "./support.mjs";

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const VIEWS = [
  { name: "Desktop hell", viewport: { width: 1366, height: 900 }, colorScheme: "light" },
  { name: "Desktop dunkel", viewport: { width: 1366, height: 900 }, colorScheme: "dark" },
  { name: "Telefon hell", viewport: { width: 390, height: 844 }, colorScheme: "light", isMobile: true, hasTouch: true },
  { name: "Telefon dunkel", viewport: { width: 390, height: 844 }, colorScheme: "dark", isMobile: true, hasTouch: true },
];

const SETTINGS_TABS = ["zuordnungen", "konten", "hauptkategorien", "unterkategorien", "paperless", "investitionen", "import", "export", "freigaben", "admin"];

// The pages of a logged-in user; `{edit}` is a booking's edit page, `{bericht}` the report of an
// upload, `{wizard}` the import wizard on a file of that upload.
const PAGES = [
  "/",
  "/dashboard",
  "/buchungen",
  "/analysis",
  "/charts",
  "/budget",
  "/kalender",
  "/berichte",
  "/business",
  "/upload",
  "/vertraege",
  "/steuerjahr",
  ...SETTINGS_TABS.map((tab) => `/settings?tab=${tab}`),
  "/help",
  "/admin/",
  "{edit}",
  "{bericht}",
  "/upload/wizard",
  "{wizard}",
  "/gibt-es-nicht",
];

const PAYEES = [
  ["REWE Markt", "Einkauf", -1],
  ["Stadtwerke Nord", "Abschlag Strom", -1],
  ["Arbeitgeber GmbH", "Gehalt", 1],
  ["Vermieter Schulz", "Miete", -1],
  ["Tankstelle Aral", "Kraftstoff", -1],
  ["Drogerie dm", "Einkauf", -1],
  ["Kita Sonnenschein", "Beitrag", -1],
  ["Versicherung AG", "Haftpflicht", -1],
  ["Streaming Dienst", "Abo", -1],
  ["Finanzamt", "Erstattung", 1],
];

// A bank statement of `count` bookings spread over the five years up to the end of 2026.
function statement(count) {
  const lines = ["Buchungstag;Empfänger;Verwendungszweck;Betrag"];
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  for (let i = 0; i < count; i++) {
    const day = new Date(Date.UTC(2022, 0, 1) + Math.floor((i * 1826) / count) * 86400000);
    const [payee, purpose, sign] = PAYEES[next() % PAYEES.length];
    const cents = 100 + (next() % (sign > 0 ? 300000 : 20000));
    const amount = `${sign < 0 ? "-" : ""}${Math.floor(cents / 100)},${String(cents % 100).padStart(2, "0")}`;
    const date = `${String(day.getUTCDate()).padStart(2, "0")}.${String(day.getUTCMonth() + 1).padStart(2, "0")}.${day.getUTCFullYear()}`;
    lines.push(`${date};${payee};${purpose} ${i};${amount}`);
  }
  return lines.join("\n") + "\n";
}

// Month first, as a card issuer abroad writes it: no reader can date it, the wizard opens on it.
const UNDATED = "Date;Payee;Amount\n11/25/2025;Diner Nord;-12,40\n11/28/2025;Arbeitgeber GmbH;2100,00\n";

// Imports the statement and a file for the wizard; the addresses of the pages that need them.
async function fillLedger(page, url, count) {
  await page.goto(`${url}/upload`);
  await page.setInputFiles("#csv_file", [
    { name: "konto.csv", mimeType: "text/csv", buffer: Buffer.from(statement(count)) },
    { name: "karte.csv", mimeType: "text/csv", buffer: Buffer.from(UNDATED) },
  ]);
  await page.click("#upload-form button[type=submit]");
  await page.waitForURL(/\/upload\?bericht=/, { timeout: 60000 });
  const report = new URL(page.url()).pathname + new URL(page.url()).search;
  await page.locator("[data-file-line=warning]").getByRole("button", { name: "Mit dem Import-Assistenten öffnen" }).click();
  await page.waitForURL(/\/upload\/wizard\?vorschau=/);
  const wizard = new URL(page.url()).pathname + new URL(page.url()).search;
  await page.goto(`${url}/dashboard?year=2026`);
  const id = await page.locator("tr[data-booking-id]").first().getAttribute("data-booking-id");
  assert.ok(id, "no booking listed on the dashboard after the import");
  return { "{edit}": `/edit/${id}`, "{bericht}": report, "{wizard}": wizard };
}

// Parts of a page axe is not run on (selectors by page); none today: every page is checked whole.
const LEFT_OUT = {};

// Serious and critical findings of axe on the page as it stands, one line each; a contrast
// finding names its colours.
async function findings(page, label, path) {
  await page.addScriptTag({ url: "/static/vendor/axe-core/axe.min.js" });
  const violations = await page.evaluate(async (exclude) => {
    const result = await window.axe.run({ exclude: exclude.map((selector) => [selector]) }, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        nodes: v.nodes.map((n) => {
          const colours = n.any.map((check) => check.data).find((data) => data && data.fgColor);
          return n.target.join(" ") + (colours ? ` (${colours.fgColor} auf ${colours.bgColor}, ${colours.contrastRatio}:1)` : "");
        }),
      }));
  }, LEFT_OUT[path] || []);
  return violations.map((v) => `${label}: ${v.id} (${v.impact}) an ${v.nodes.length} Elementen: ${v.nodes.slice(0, 6).join(" | ")}`);
}

// Waits until the page stands still: its requests answered, Chart.js's first drawing done.
async function settled(page) {
  await page.waitForLoadState("networkidle");
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
}

async function checkEveryPage(count, views, pages) {
  const backend = await startBackend();
  const problems = [];
  try {
    const checkLoggedOut = async (path) => {
      for (const view of views) {
        const guest = await browser.newContext(view);
        const page = await guest.newPage();
        await page.goto(`${backend.url}${path}`);
        await settled(page);
        problems.push(...(await findings(page, `${view.name} ${path}`, path)));
        await guest.close();
      }
    };
    // The first-run page exists only before anyone is set up.
    await checkLoggedOut("/setup");
    const setup = await browser.newContext({ viewport: { width: 1366, height: 900 } });
    const first = await setup.newPage();
    await setupFirstUser(first, backend.url, "anna", "geheim1", { starterSet: true });
    const addresses = await fillLedger(first, backend.url, count);
    const cookies = await setup.cookies();
    await setup.close();
    await checkLoggedOut("/login");

    for (const view of views) {
      const context = await browser.newContext(view);
      await context.addCookies(cookies);
      const page = await context.newPage();
      for (const path of pages) {
        const address = addresses[path] || path;
        await page.goto(`${backend.url}${address}`);
        await settled(page);
        problems.push(...(await findings(page, `${view.name} ${address}`, path)));
      }
      if (view.isMobile) {
        // On a phone the navigation and the user menu are folded away until opened.
        await page.goto(`${backend.url}/dashboard`);
        await page.click(".navbar-toggler");
        await page.locator("#sidebar.show").waitFor();
        await page.locator("[data-theme-choice=system]").waitFor({ state: "visible" });
        problems.push(...(await findings(page, `${view.name} Navigation`, "/dashboard")));
      }
      await context.close();
    }
  } finally {
    await backend.stop();
  }
  return problems;
}

test("no serious or critical accessibility finding on any page of a ledger of a few hundred bookings", async () => {
  const problems = await checkEveryPage(400, VIEWS, PAGES);
  assert.ok(problems.length === 0, `axe-core meldet:\n${problems.join("\n")}`);
});

// Five years of a household: the pages whose markup grows with the bookings, once on each screen
// (one theme each; the colours were checked above).
const DATA_PAGES = ["/dashboard", "/buchungen", "/analysis", "/charts", "/budget", "/kalender", "/berichte", "/business", "/vertraege", "/steuerjahr", "{edit}"];

test("no serious or critical accessibility finding with 15,000 bookings", async () => {
  const problems = await checkEveryPage(15000, [VIEWS[1], VIEWS[2]], DATA_PAGES);
  assert.ok(problems.length === 0, `axe-core meldet:\n${problems.join("\n")}`);
});

test("the first Tab reaches the skip link, which takes the keyboard past the navigation", async () => {
  const backend = await startBackend();
  try {
    const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
    const page = await context.newPage();
    await setupFirstUser(page, backend.url, "anna", "geheim1");
    for (const path of ["/dashboard", "/settings"]) {
      await page.goto(`${backend.url}${path}`);
      await page.keyboard.press("Tab");
      const first = await page.evaluate(() => ({ text: document.activeElement.textContent.trim(), visible: document.activeElement.getBoundingClientRect().top >= 0 }));
      assert.deepEqual(first, { text: "Zum Inhalt springen", visible: true }, path);
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => document.activeElement.id), "inhalt", path);
      // The next Tab lands in the page's content, not in the navigation.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest("#inhalt"))), true, path);
    }
    await context.close();
  } finally {
    await backend.stop();
  }
});
