// Light and dark: the system setting is followed until the user picks a theme in the user menu;
// the pick is kept over a reload, and the charts take their colours from the theme.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, setupFirstUser, screenshot } from "./support.mjs";

let backend;
let browser;
let cookies;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await setupFirstUser(page, backend.url, "anna", "geheim1");
  cookies = await context.cookies();
  await context.close();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

async function loggedIn(colorScheme) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 900 }, colorScheme });
  await context.addCookies(cookies);
  return { context, page: await context.newPage() };
}

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-bs-theme"));
const pressed = (page) => page.locator("[data-theme-choice][aria-pressed=true]").getAttribute("data-theme-choice");

test("the theme follows the system setting until one is picked, and the pick survives a reload", async () => {
  const cases = [
    // system setting, button clicked (none: the system's), theme shown
    { system: "light", pick: null, expected: "light" },
    { system: "dark", pick: null, expected: "dark" },
    { system: "light", pick: "dunkel", expected: "dark" },
    { system: "dark", pick: "hell", expected: "light" },
    { system: "dark", pick: "system", expected: "dark" },
  ];
  for (const { system, pick, expected } of cases) {
    const { context, page } = await loggedIn(system);
    await page.goto(`${backend.url}/dashboard`);
    if (pick) await page.click(`[data-theme-choice=${pick}]`);
    const label = `system ${system}, picked ${pick}`;
    assert.equal(await theme(page), expected, label);
    await page.reload();
    assert.equal(await theme(page), expected, `${label}, after reload`);
    assert.equal(await pressed(page), pick || "system", label);
    await context.close();
  }
});

test("with System picked a change of the system setting is followed on the open page", async () => {
  const { context, page } = await loggedIn("light");
  await page.goto(`${backend.url}/dashboard`);
  assert.equal(await theme(page), "light");
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.getAttribute("data-bs-theme") === "dark");
  // A picked theme holds against the system.
  await page.click("[data-theme-choice=hell]");
  await page.emulateMedia({ colorScheme: "light" });
  await page.emulateMedia({ colorScheme: "dark" });
  assert.equal(await theme(page), "light");
  await context.close();
});

test("charts take the theme's text and grid colours and are told of a change", async () => {
  const { context, page } = await loggedIn("light");
  await page.goto(`${backend.url}/charts`);
  const colours = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return {
        chart: [window.Chart.defaults.color, window.Chart.defaults.scale.grid.color],
        theme: [style.getPropertyValue("--zt-chart-text").trim(), style.getPropertyValue("--zt-chart-grid").trim()],
      };
    });
  const light = await colours();
  assert.deepEqual(light.chart, light.theme);
  await page.evaluate(() => {
    window.themeEvents = [];
    document.addEventListener("zentavo:theme", (event) => window.themeEvents.push(event.detail.theme));
  });
  await page.click("[data-theme-choice=dunkel]");
  const dark = await colours();
  assert.deepEqual(dark.chart, dark.theme);
  assert.notDeepEqual(dark.chart, light.chart);
  assert.deepEqual(await page.evaluate(() => window.themeEvents), ["dark"]);
  await screenshot(page, "theme-charts-dark");
  await context.close();
});
