// The first steps of every user: setup, logout, login, return to the requested page, and user
// administration with its rights.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, launchBrowser, screenshot } from "./support.mjs";

let backend;
let browser;

before(async () => {
  backend = await startBackend();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await backend?.stop();
});

async function login(page, username, password) {
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.click("button[type=submit]");
}

test("first run, login, administration and a second user's limits", async () => {
  const admin = await browser.newContext({ viewport: { width: 1366, height: 820 } });
  const page = await admin.newPage();

  // A fresh installation sends every page to the setup.
  await page.goto(`${backend.url}/help`);
  assert.equal(new URL(page.url()).pathname, "/setup");
  await screenshot(page, "01-setup");

  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.fill("#password2", "anders");
  await page.click("button[type=submit]");
  await assert.doesNotReject(page.waitForSelector("text=Die Passwörter stimmen nicht überein."));

  await page.fill("#username", "anna");
  await page.fill("#password", "geheim1");
  await page.fill("#password2", "geheim1");
  await page.click("button[type=submit]");
  await page.waitForURL(`${backend.url}/`);
  assert.match(await page.textContent("body"), /Hallo anna/);
  await screenshot(page, "02-start");
  // The setup's starter set was left ticked: its categories are there to use.
  await page.goto(`${backend.url}/settings?tab=hauptkategorien`);
  assert.match(await page.textContent("#category-list"), /Lebensmittel/);
  assert.match(await page.textContent("#category-list"), /Versicherungen/);
  await screenshot(page, "02b-starter-set");

  // Logout, then a protected page asks for the login and comes back afterwards.
  await page.click("a[href='/logout']");
  await page.waitForURL(/\/login/);
  await page.goto(`${backend.url}/help?abschnitt=import`);
  assert.equal(new URL(page.url()).pathname, "/login");
  assert.equal(new URL(page.url()).searchParams.get("next"), "/help?abschnitt=import");

  await login(page, "anna", "falsch");
  await page.waitForSelector("text=Benutzername oder Passwort ist falsch.");
  await screenshot(page, "03-login-failed");
  await login(page, "  anna  ", "geheim1");
  await page.waitForURL(`${backend.url}/help?abschnitt=import`);
  await screenshot(page, "04-help");

  // The administrator creates a second user.
  await page.click("a[href='/admin/']");
  await page.waitForURL(`${backend.url}/admin/`);
  await page.fill("#new-username", "ben");
  await page.fill("#new-password", "bens-passwort");
  await page.click("#create-user-form button[type=submit]");
  await page.waitForSelector("text=Benutzer „ben\" wurde angelegt.");
  assert.equal(await page.locator("#user-table tr[data-user=ben]").count(), 1);
  await screenshot(page, "05-admin");
  await admin.close();

  // Ben logs in on a phone and is refused the administration.
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const benPage = await phone.newPage();
  await benPage.goto(`${backend.url}/login`);
  await login(benPage, "ben", "bens-passwort");
  await benPage.waitForURL(`${backend.url}/`);
  await screenshot(benPage, "06-start-phone");
  await benPage.click("button.navbar-toggler");
  await benPage.locator("#sidebar.show a[href='/upload']").waitFor({ state: "visible" });
  await benPage.waitForTimeout(400); // the menu slides in
  await screenshot(benPage, "06b-menu-phone");
  assert.equal(await benPage.locator("a[href='/admin/']").count(), 0);
  const refused = await benPage.goto(`${backend.url}/admin/`);
  assert.equal(refused.status(), 403);
  assert.match(await benPage.textContent("body"), /Adminrechte erforderlich\./);
  await screenshot(benPage, "07-admin-refused-phone");
  await phone.close();
});
