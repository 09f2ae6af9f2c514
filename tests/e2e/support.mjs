// Starts the real backend on a free loopback port with a fresh data directory, and a headless
// Chromium through Playwright.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { after, afterEach } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..");
export const screenshotDir = join(here, "screenshots");

// `executable` runs another build's backend (the benchmarks compare two builds).
export async function startBackend(extraEnv = {}, { executable = join(repoRoot, "build", "zentavo-backend") } = {}) {
  const work = mkdtempSync(join(tmpdir(), "zentavo-e2e-"));
  const portFile = join(work, "port");
  const child = spawn(executable, [], {
    env: {
      PATH: process.env.PATH,
      HOME: work,
      ZENTAVO_DATA_DIR: join(work, "data"),
      ZENTAVO_PORT: String(24000 + (process.pid % 4000)),
      ZENTAVO_PORT_FILE: portFile,
      ...extraEnv,
    },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (existsSync(portFile)) {
      const port = Number(readFileSync(portFile, "utf8"));
      try {
        const answer = await fetch(`http://127.0.0.1:${port}/healthz`);
        if (answer.ok) {
          return {
            url: `http://127.0.0.1:${port}`,
            dataDir: join(work, "data"),
            pid: child.pid,
            async stop() {
              child.kill("SIGKILL");
              rmSync(work, { recursive: true, force: true });
            },
          };
        }
      } catch {
        // not listening yet
      }
    }
    if (child.exitCode !== null) throw new Error(`backend ended with ${child.exitCode}: ${stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  child.kill("SIGKILL");
  throw new Error(`backend did not answer: ${stderr}`);
}

// Every page runs under the backend's Content-Security-Policy; whatever it refuses (an inline
// script or style, a foreign source) would be broken for the user. The violations of all pages
// are collected here, and the test during which they happened fails.
const policyViolations = [];

// The violations collected so far, which then count as handled (for a test that provokes one).
export function takePolicyViolations() {
  return policyViolations.splice(0);
}

function failOnPolicyViolations() {
  const seen = takePolicyViolations();
  if (seen.length) throw new Error(`Verstöße gegen die Content-Security-Policy:\n${seen.join("\n")}`);
}
// Only in test files: a benchmark script that shares these helpers must not become a test run.
if (/\.test\.m?js$/.test(process.argv[1] || "")) {
  afterEach(failOnPolicyViolations);
  after(failOnPolicyViolations);
}

async function watchPolicy(context) {
  context.on("console", (message) => {
    const text = message.text();
    if (/Content Security Policy|securitypolicyviolation/i.test(text)) policyViolations.push(`${message.location().url || ""}: ${text}`);
  });
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      console.error(`securitypolicyviolation: ${event.violatedDirective} refused ${event.blockedURI || "inline"} at ${event.sourceFile || location.href}:${event.lineNumber}`);
    });
  });
}

// `extraArgs` go to Chromium as well. Every context (and page) of the browser is watched for
// policy violations.
export async function launchBrowser({ extraArgs = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
  // browser.newPage() goes through newContext() as well.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    await watchPolicy(context);
    return context;
  };
  return browser;
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage: true });
}

// First-run setup through the page; leaves the page on the start page, logged in. The starter
// set of categories and rules is left out unless `starterSet` is true, so that a test starts
// from an empty set of its own.
export async function setupFirstUser(page, url, username, password, { starterSet = false } = {}) {
  await page.goto(`${url}/setup`);
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.fill("#password2", password);
  await page.setChecked("#starter_set", starterSet);
  await page.click("button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// A JSON request from inside the page, with its CSRF token, as the pages' scripts send it:
// { status, data }.
export async function pageApi(page, method, path, body) {
  return page.evaluate(
    async ({ method, path, body }) => {
      const answer = await fetch(path, {
        method,
        headers: { "Content-Type": "application/json", "X-CSRF-Token": window.zentavoCsrfToken() },
        body: method === "GET" ? undefined : JSON.stringify(body),
      });
      return { status: answer.status, data: await answer.json() };
    },
    { method, path, body },
  );
}

// Fills the entry form on "/" and saves it; leaves the page on "/" with the flash.
export async function enterBooking(page, url, { einnahme = false, datum, betrag, beschreibung, kategorie = "Sonstiges", konto = "Bar", beleg }) {
  await page.goto(`${url}/`);
  await page.click(einnahme ? "label[for=typ-ein]" : "label[for=typ-aus]");
  await page.fill("#datum", datum);
  await page.fill("#betrag", betrag);
  await page.fill("#beschreibung", beschreibung);
  await page.selectOption("#kategorie", kategorie);
  await page.selectOption("#konto", konto);
  if (beleg) await page.setInputFiles("#beleg_file", beleg);
  await page.click("#entry-form button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// Logs in through the login page; leaves the page on the start page.
export async function logIn(page, url, username, password) {
  await page.goto(`${url}/login`);
  await page.fill("#username", username);
  await page.fill("#password", password);
  await page.click("button[type=submit]");
  await page.waitForURL(`${url}/`);
}

// Switches to another owner's data through the sidebar's owner form (submitted directly: on a
// phone the sidebar is folded away).
export async function switchOwner(page, owner) {
  await Promise.all([
    page.waitForNavigation(),
    page.evaluate((value) => {
      const select = document.getElementById("owner-select");
      select.value = value;
      select.form.submit();
    }, owner),
  ]);
}
