// The budget page: the period's budgets against its spending per category and subcategory, with
// progress bars; budgets are set in place for every month or as one month's override.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var page = document.getElementById("budget-page");
  if (!page || !api) return;
  var canWrite = page.getAttribute("data-can-write") === "1";
  var list = document.getElementById("budget-list");
  var message = document.getElementById("budget-message");
  var yearSelect = document.getElementById("f-year");
  var monthSelect = document.getElementById("f-month");
  var kontoSelect = document.getElementById("f-konto");
  var GESAMT = "__GESAMT__";
  var index = {};

  api.fillYears(yearSelect, Array.prototype.map.call(yearSelect.options, function (o) { return o.value; }), yearSelect.getAttribute("data-value"));
  kontoSelect.value = kontoSelect.getAttribute("data-value") || "";

  function month() { return monthSelect.value ? Number(monthSelect.value) : 0; }
  function scopeMonth() { return month() && document.getElementById("scope-month").checked ? month() : 0; }
  function key(kategorie, unter) { return kategorie + "\u0000" + (unter || ""); }

  function resolve(kategorie, unter, m) {
    var entry = index[key(kategorie, unter)];
    if (!entry) return null;
    if (m && entry[m] !== undefined) return entry[m];
    return entry[0] !== undefined ? entry[0] : null;
  }
  // A whole year's budget: what applies in each of its twelve months, added up.
  function yearBudget(kategorie, unter) {
    var sum = null;
    for (var m = 1; m <= 12; m++) {
      var value = resolve(kategorie, unter, m);
      if (value !== null) sum = (sum || 0) + value;
    }
    return sum;
  }
  function shown(kategorie, unter, fromServer) { return month() ? fromServer : yearBudget(kategorie, unter); }
  function hasOverride(kategorie, unter) {
    var entry = index[key(kategorie, unter)];
    return !!(month() && entry && entry[month()] !== undefined);
  }
  // What the input edits: the override of the month, else the value for every month.
  function editable(kategorie, unter) {
    var entry = index[key(kategorie, unter)] || {};
    var value = scopeMonth() && entry[month()] !== undefined ? entry[month()] : entry[0];
    return value === undefined ? "" : String(value.toFixed(2)).replace(".", ",");
  }

  function progress(spent, budget) {
    if (budget === null || budget === undefined || budget <= 0) {
      return { width: 0, css: "bg-secondary", text: spent > 0 ? "kein Budget gesetzt" : "", pct: null };
    }
    var pct = spent / budget * 100;
    var css = pct > 100 ? "bg-danger" : pct >= 80 ? "bg-warning" : "bg-success";
    var rest = budget - spent;
    var text = Math.round(pct) + " % · " + (rest >= 0 ? api.money(rest) + " übrig" : api.money(-rest) + " überschritten");
    return { width: Math.min(100, pct), css: css, text: text, pct: pct };
  }
  function bar(state, label) {
    return '<div class="progress budget-progress" role="progressbar" aria-label="' + api.escapeHtml(label) + '" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' +
      Math.round(state.width) + '"><div class="progress-bar ' + state.css + '" data-width="' + state.width.toFixed(1) + '"></div></div>';
  }
  function input(kategorie, unter, label) {
    return '<div class="input-group input-group-sm budget-edit"><input class="form-control text-end budget-input" inputmode="decimal" placeholder="kein Budget"' +
      ' aria-label="Budget ' + api.escapeHtml(label) + '" data-kategorie="' + api.escapeHtml(kategorie) + '" data-unterkategorie="' + api.escapeHtml(unter) +
      '" value="' + editable(kategorie, unter) + '"' + (canWrite ? "" : " disabled") + '><span class="input-group-text">€</span></div>';
  }
  function overrideBadge(kategorie, unter) {
    if (!hasOverride(kategorie, unter)) return "";
    return ' <span class="badge rounded-pill text-bg-light border budget-override">nur ' + api.MONTH_NAMES[month() - 1] +
      (canWrite ? ' <button type="button" class="btn-close btn-close-sm" aria-label="Monatswert entfernen" data-remove-override data-kategorie="' +
        api.escapeHtml(kategorie) + '" data-unterkategorie="' + api.escapeHtml(unter) + '"></button>' : "") + "</span>";
  }
  function line(kategorie, unter, name, icon, spent, budget) {
    var state = progress(spent, budget);
    return '<div class="budget-line" data-budget-row="' + api.escapeHtml(kategorie + (unter ? " / " + unter : "")) + '">' +
      '<div class="budget-line-head"><span class="budget-name">' +
      (unter || !window.zentavoColours ? "" : '<span class="category-swatch" aria-hidden="true" data-colour="' + api.escapeHtml(window.zentavoColours.forCategory(kategorie)) + '"></span>') +
      (icon ? '<i class="bi bi-' + api.escapeHtml(icon) + ' me-1"></i>' : "") +
      api.escapeHtml(name) + overrideBadge(kategorie, unter) + "</span>" +
      '<span class="budget-amounts">' + api.money(spent) + (budget ? ' <span class="text-body-secondary">von ' + api.money(budget) + "</span>" : "") + "</span></div>" +
      bar(state, name) + '<div class="budget-line-foot"><span class="small budget-status ' + (state.pct > 100 ? "text-danger" : "text-body-secondary") + '">' +
      state.text + "</span>" + input(kategorie, unter, name) + "</div></div>";
  }

  // A category of income gets no spending budget and adds nothing to the total.
  function incomeLine(entry) {
    return '<article class="budget-category budget-income" data-budget-row="' + api.escapeHtml(entry.kategorie) + '" data-einnahmen>' +
      '<div class="budget-line-head"><span class="budget-name">' + (entry.icon ? '<i class="bi bi-' + api.escapeHtml(entry.icon) + ' me-1"></i>' : "") +
      api.escapeHtml(entry.kategorie) + "</span>" + '<span class="small text-body-secondary">Einnahmen – kein Ausgabenbudget</span></div></article>';
  }

  function render(overview) {
    var m = month();
    document.getElementById("budget-period").textContent = m ? api.MONTH_NAMES[m - 1] + " " + yearSelect.value : yearSelect.value;
    var categoriesTotal = 0;
    var html = overview.kategorien.map(function (entry) {
      if (entry.einnahmen) return incomeLine(entry);
      var budget = shown(entry.kategorie, "", entry.budget);
      if (budget) categoriesTotal += budget;
      var subs = entry.unter.map(function (sub) {
        return line(entry.kategorie, sub.name, sub.name, "", sub.spent, shown(entry.kategorie, sub.name, sub.budget));
      }).join("");
      var add = canWrite ? '<form class="budget-add input-group input-group-sm mt-2" data-kategorie="' + api.escapeHtml(entry.kategorie) + '">' +
        '<input class="form-control" name="unter" placeholder="Unterkategorie" aria-label="Unterkategorie für ' + api.escapeHtml(entry.kategorie) + '">' +
        '<input class="form-control text-end" name="betrag" inputmode="decimal" placeholder="Budget" aria-label="Budget der Unterkategorie">' +
        '<button class="btn btn-outline-primary" type="submit">Hinzufügen</button></form>' : "";
      return '<article class="budget-category">' + line(entry.kategorie, "", entry.kategorie, entry.icon, entry.spent, budget) +
        '<details class="budget-subs"' + (entry.unter.length ? " open" : "") + '><summary class="small text-body-secondary">Unterkategorien' +
        (entry.unter.length ? " (" + entry.unter.length + ")" : "") + "</summary>" + subs + add + "</details></article>";
    }).join("");
    list.innerHTML = html || '<div class="text-body-secondary small">Noch keine Kategorien angelegt.</div>';
    // Style attributes in markup are refused by the page's policy; the style property is not.
    list.querySelectorAll(".progress-bar[data-width]").forEach(function (node) { node.style.width = node.getAttribute("data-width") + "%"; });
    // A category's colour of the charts beside its name.
    list.querySelectorAll(".category-swatch[data-colour]").forEach(function (node) { node.style.backgroundColor = node.getAttribute("data-colour"); });

    var extra = m ? overview.gesamt.budget_extra : (yearBudget(GESAMT, "") || 0);
    var kategorien = m ? overview.gesamt.budget_kategorien : categoriesTotal;
    var total = kategorien + extra;
    var state = progress(overview.gesamt.spent, total);
    document.getElementById("total-spent").textContent = api.money(overview.gesamt.spent);
    document.getElementById("total-budget").textContent = total ? api.money(total) : "keinem Budget";
    var totalBar = document.querySelector("#total-progress .progress-bar");
    totalBar.className = "progress-bar " + state.css;
    totalBar.style.width = state.width.toFixed(1) + "%";
    document.getElementById("total-progress").setAttribute("aria-valuenow", String(Math.round(state.width)));
    document.getElementById("total-status").textContent = state.text;
    document.getElementById("total-categories").textContent = api.money(kategorien);
    document.getElementById("total-extra").textContent = api.money(extra);
    var extraInput = document.getElementById("extra-input");
    extraInput.value = editable(GESAMT, "");
    extraInput.disabled = !canWrite;
  }

  var loads = 0;
  function load() {
    var values = { year: yearSelect.value, month: monthSelect.value, konto: kontoSelect.value };
    // "Ganzes Jahr" is month 0 in the address: a missing month means the current one.
    api.remember({ year: values.year, month: values.month || "0", konto: values.konto });
    var m = month();
    document.getElementById("scope-month-box").hidden = !m;
    if (!m) document.getElementById("scope-all").checked = true;
    document.getElementById("scope-month-name").textContent = m ? api.MONTH_NAMES[m - 1] : "";
    // Loads may overlap (a save while the month changes): only the latest one is drawn.
    var current = ++loads;
    return Promise.all([api.get("/api/budget-overview", values), api.get("/api/budget", { all: "1" })]).then(function (answers) {
      if (current !== loads) return;
      index = {};
      answers[1].forEach(function (row) {
        var k = key(row.kategorie, row.unterkategorie);
        (index[k] = index[k] || {})[row.monat] = row.budget;
      });
      render(answers[0]);
    }).catch(function (error) {
      api.showMessage(message, "Budgets konnten nicht geladen werden: " + error.message);
      list.innerHTML = "";
    });
  }

  function save(kategorie, unter, monat, betrag) {
    api.showMessage(message, "");
    return api.post("/api/budget", { kategorie: kategorie, unterkategorie: unter, monat: monat, budget: betrag })
      .then(load)
      .catch(function (error) { api.showMessage(message, error.message); throw error; });
  }

  page.addEventListener("change", function (event) {
    var field = event.target;
    if (!field.classList.contains("budget-input")) return;
    save(field.getAttribute("data-kategorie"), field.getAttribute("data-unterkategorie"), scopeMonth(), field.value.trim())
      .catch(function () { field.classList.add("is-invalid"); });  // the typed value stays for correction
  });
  page.addEventListener("keydown", function (event) {
    if (event.key === "Enter" && event.target.classList.contains("budget-input")) event.target.blur();
  });
  page.addEventListener("click", function (event) {
    var button = event.target.closest("[data-remove-override]");
    if (button) save(button.getAttribute("data-kategorie"), button.getAttribute("data-unterkategorie"), month(), 0).catch(function () {});
  });
  page.addEventListener("submit", function (event) {
    var form = event.target.closest(".budget-add");
    if (!form) return;
    event.preventDefault();
    var unter = form.elements.unter.value.trim();
    if (!unter) { api.showMessage(message, "Bitte eine Unterkategorie angeben."); return; }
    save(form.getAttribute("data-kategorie"), unter, scopeMonth(), form.elements.betrag.value.trim()).catch(function () {});
  });
  [yearSelect, monthSelect, kontoSelect].forEach(function (select) {
    select.addEventListener("change", function () { api.dropPeriodHint(); load(); });
  });
  document.getElementById("budget-scope").addEventListener("change", function () { load(); });
  load();
})();
