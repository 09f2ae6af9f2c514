// Budgets, calendar, charts and reports: setting a budget and seeing its progress bar (also as a
// month's override), the introduction tour that stays away once skipped, the calendar month and
// the year heat map; screenshots at desktop and phone size.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot, setupFirstUser, enterBooking } from "./support.mjs";

let backend;
let browser;
let page;
const today = new Date();
const year = today.getFullYear();
const month = String(today.getMonth() + 1).padStart(2, "0");
const monthNames = ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"];

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  page = await (await browser.newContext({ viewport: { width: 1366, height: 900 } })).newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  for (const [tag, betrag, beschreibung] of [["05", "12,50", "Wochenmarkt"], ["14", "3,20", "Bäckerei"], ["14", "1.200", "Miete"]]) {
    await enterBooking(page, backend.url, { datum: `${year}-${month}-${tag}`, betrag, beschreibung });
  }
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

const sonstiges = () => page.locator('.budget-line[data-budget-row="Sonstiges"]');

async function setBudget(value) {
  const input = page.getByLabel("Budget Sonstiges", { exact: true });
  await input.fill(value);
  const saved = page.waitForResponse((answer) => answer.url().endsWith("/api/budget") && answer.request().method() === "POST");
  const reloaded = page.waitForResponse((answer) => answer.url().includes("/api/budget-overview"));
  await input.press("Enter");
  assert.equal((await saved).status(), 200);
  await reloaded;
}

// Waits until `locator` shows text matching `pattern` (the drawing follows the answers).
async function showing(locator, pattern) {
  await locator.filter({ hasText: pattern }).first().waitFor({ timeout: 10000 });
  return locator.textContent();
}

test("the tour is skipped for good; a budget shows its progress bar, also as a month's override", async () => {
  await page.goto(`${backend.url}/budget`);
  await page.waitForSelector(".tour-banner");
  await page.click("[data-tour-start]");
  await page.waitForSelector("#tour-modal.show");
  await page.click("#tour-next");
  assert.match(await page.locator("#tour-count").textContent(), /Schritt 2 von 5/);
  await screenshot(page, "40-tour");
  await page.locator("#tour-modal .modal-footer [data-tour-skip]").click();
  await page.waitForSelector(".tour-banner", { state: "detached" });
  await page.reload();
  assert.equal(await page.locator(".tour-banner").count(), 0);

  await page.waitForSelector(".budget-category");
  await setBudget("100");
  assert.match(await showing(sonstiges().locator(".budget-amounts"), /von 100,00\s€/), /1\.215,70\s€ von 100,00\s€/);
  assert.equal(await sonstiges().locator(".progress-bar").getAttribute("class"), "progress-bar bg-danger");

  await setBudget("2000,00");
  assert.match(await showing(sonstiges().locator(".budget-status"), /übrig/), /61 % · 784,30\s€ übrig/);
  assert.equal(await sonstiges().locator(".progress-bar").getAttribute("class"), "progress-bar bg-success");
  assert.equal(await sonstiges().locator(".progress-bar").evaluate((bar) => bar.style.width), "60.8%");
  assert.match(await page.locator("#total-spent").textContent(), /1\.215,70\s€/);
  await screenshot(page, "41-budget");

  // An override for this month only: the badge shows; removing it brings back the default.
  await Promise.all([page.waitForResponse((answer) => answer.url().includes("/api/budget-overview")), page.check("#scope-month")]);
  await setBudget("1500");
  assert.match(await showing(sonstiges().locator(".budget-override"), /nur/), new RegExp(`nur ${monthNames[today.getMonth()]}`));
  assert.match(await sonstiges().locator(".budget-status").textContent(), /81 %/);
  assert.equal(await sonstiges().locator(".progress-bar").getAttribute("class"), "progress-bar bg-warning");
  await sonstiges().locator("[data-remove-override]").click();
  await page.waitForFunction(() => !document.querySelector(".budget-override"));
  assert.match(await sonstiges().locator(".budget-amounts").textContent(), /von 2\.000,00\s€/);

  // A value that is no number is refused and stays in the field for correction.
  const input = page.getByLabel("Budget Sonstiges", { exact: true });
  await input.fill("viel");
  await input.press("Enter");
  await page.waitForSelector("#budget-message:not([hidden])");
  assert.match(await page.locator("#budget-message").textContent(), /Ungültiger Budgetwert/);
  assert.equal(await input.inputValue(), "viel");
});

test("the calendar shows the month's days and the year as a heat map", async () => {
  await page.goto(`${backend.url}/kalender?year=${year}&month=${Number(month)}`);
  const day14 = page.locator(`.cal-day[data-date="${year}-${month}-14"]`);
  await day14.waitFor();
  assert.match(await day14.textContent(), /−1\.203,20\s€/);
  assert.match(await page.locator("#cal-out").textContent(), /1\.215,70\s€/);
  assert.equal(await page.locator(".cal-day:not(.cal-pad)").count(), new Date(year, Number(month), 0).getDate());

  await page.waitForSelector("button.heat-cell");
  const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
  assert.equal(await page.locator("button.heat-cell").count(), leap ? 366 : 365);
  const hot = page.locator(`button.heat-cell[data-date="${year}-${month}-14"]`);
  assert.equal(await hot.getAttribute("class"), "heat-cell l4");
  assert.match(await hot.getAttribute("title"), /Ausgaben 1\.203,20\s€ · 2 Buchungen/);
  assert.equal(await page.locator(`button.heat-cell[data-date="${year}-${month}-05"]`).getAttribute("class"), "heat-cell l1");
  await screenshot(page, "42-kalender");

  // A day of another month in the heat map opens that month.
  await page.click(`button.heat-cell[data-date="${year}-01-01"]`);
  await page.waitForFunction(() => document.getElementById("cal-title").textContent.startsWith("Januar"));
});

test("charts and reports draw the chosen source and the monthly pivot", async () => {
  await page.goto(`${backend.url}/charts?source=konto&metric=soll&year=${year}`);
  await page.waitForSelector("#chart-table tr td");
  assert.match(await page.locator("#chart-table").textContent(), /Bar\s*1\.215,70\s€/);
  await screenshot(page, "43-charts");
  await page.goto(`${backend.url}/berichte?year=${year}`);
  await page.waitForSelector("#pivot-table tbody th");
  assert.match(await page.locator("#pivot-table tbody tr").first().textContent(), /Sonstiges.*1\.215,70\s€/);
  await screenshot(page, "44-berichte");
});

test("phone size: no page wider than the screen", async () => {
  const phone = await (await browser.newContext({ viewport: { width: 390, height: 844 }, storageState: await page.context().storageState() })).newPage();
  for (const [path, name, ready] of [["/budget", "45-budget-phone", ".budget-category"], [`/kalender?year=${year}&month=${Number(month)}`, "46-kalender-phone", "button.heat-cell"],
    [`/charts?year=${year}`, "47-charts-phone", "#chart-table tr"], [`/berichte?year=${year}`, "48-berichte-phone", "#pivot-table tbody th"]]) {
    await phone.goto(`${backend.url}${path}`);
    await phone.waitForSelector(ready);
    const width = await phone.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `${path} is ${width}px wide`);
    await screenshot(phone, name);
  }
});
