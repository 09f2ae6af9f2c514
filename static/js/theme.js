// Light or dark: the user's choice (Hell, Dunkel, System) is kept in this browser; "System"
// follows the operating system's setting. Loaded in the page's head, so the theme is set before
// the first paint and no page flashes white in the dark.
(function () {
  "use strict";
  var KEY = "zentavo-theme";
  var CHOICES = ["hell", "dunkel", "system"];
  var systemDark = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

  function choice() {
    var stored = null;
    try {
      stored = window.localStorage.getItem(KEY);
    } catch (e) {
      // Storage refused (a locked-down browser): the system setting still applies.
    }
    return CHOICES.indexOf(stored) >= 0 ? stored : "system";
  }

  function resolved(chosen) {
    if (chosen === "hell") return "light";
    if (chosen === "dunkel") return "dark";
    return systemDark && systemDark.matches ? "dark" : "light";
  }

  // Chart.js takes its text and grid colours from its defaults; they are read from the theme's
  // CSS variables so that app.css stays the one place where colours are decided.
  function themeChartDefaults(chart) {
    if (!chart || !chart.defaults) return;
    var style = getComputedStyle(document.documentElement);
    var text = style.getPropertyValue("--zt-chart-text").trim();
    var grid = style.getPropertyValue("--zt-chart-grid").trim();
    if (text) chart.defaults.color = text;
    // The grid is set on the scales, not through the global border colour: a changed global
    // colour would switch off Chart.js's own palette for charts that name no colours.
    if (grid && chart.defaults.scale) {
      chart.defaults.scale.grid.color = grid;
      chart.defaults.scale.border.color = grid;
    }
    // Slices of a ring are parted by the card's own colour (white only in the light theme).
    var surface = style.getPropertyValue("--zt-surface").trim();
    if (surface && chart.defaults.elements && chart.defaults.elements.arc) chart.defaults.elements.arc.borderColor = surface;
  }

  function redrawCharts() {
    var chart = window.Chart;
    if (!chart || !chart.instances) return;
    themeChartDefaults(chart);
    Object.keys(chart.instances).forEach(function (id) { chart.instances[id].update("none"); });
  }

  function apply() {
    var chosen = choice();
    var theme = resolved(chosen);
    var root = document.documentElement;
    var changed = root.getAttribute("data-bs-theme") !== theme;
    root.setAttribute("data-bs-theme", theme);
    root.setAttribute("data-zt-theme-choice", chosen);
    markSwitches(chosen);
    if (changed) {
      redrawCharts();
      document.dispatchEvent(new CustomEvent("zentavo:theme", { detail: { theme: theme, choice: chosen } }));
    }
  }

  function markSwitches(chosen) {
    document.querySelectorAll("[data-theme-choice]").forEach(function (button) {
      var on = button.getAttribute("data-theme-choice") === chosen;
      button.classList.toggle("active", on);
      button.setAttribute("aria-pressed", on ? "true" : "false");
    });
  }

  // Chart.js is loaded by the pages after this script; its defaults are themed the moment it
  // arrives, before any page script draws a chart.
  if (window.Chart) {
    themeChartDefaults(window.Chart);
  } else {
    Object.defineProperty(window, "Chart", {
      configurable: true,
      enumerable: false,
      get: function () { return undefined; },
      set: function (value) {
        Object.defineProperty(window, "Chart", { value: value, writable: true, configurable: true, enumerable: true });
        themeChartDefaults(value);
      },
    });
  }

  window.zentavoTheme = {
    choice: choice,
    current: function () { return document.documentElement.getAttribute("data-bs-theme"); },
    choose: function (chosen) {
      if (CHOICES.indexOf(chosen) < 0) return;
      try {
        window.localStorage.setItem(KEY, chosen);
      } catch (e) {
        // Not kept, but still applied to this page.
      }
      apply();
    },
  };

  apply();
  if (systemDark) {
    var follow = function () { if (choice() === "system") apply(); };
    if (systemDark.addEventListener) systemDark.addEventListener("change", follow);
    else if (systemDark.addListener) systemDark.addListener(follow);
  }
  // Another tab of the app changed the choice.
  window.addEventListener("storage", function (event) { if (event.key === KEY) apply(); });
  document.addEventListener("DOMContentLoaded", function () {
    markSwitches(choice());
    document.addEventListener("click", function (event) {
      var button = event.target.closest ? event.target.closest("[data-theme-choice]") : null;
      if (button) window.zentavoTheme.choose(button.getAttribute("data-theme-choice"));
    });
  });
})();
