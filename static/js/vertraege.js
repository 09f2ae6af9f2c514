// The contracts page: contracts by category with their totals and flags, filtered by account
// and status; a contract opens its bookings and, with the write right, takes the user's choices.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var root = document.getElementById("vertraege");
  if (!root) return;
  var canWrite = root.dataset.canWrite === "1";
  var RHYTHMUS = {
    woechentlich: "wöchentlich", monatlich: "monatlich", zweimonatlich: "alle zwei Monate",
    quartalsweise: "vierteljährlich", halbjaehrlich: "halbjährlich", jaehrlich: "jährlich",
  };
  var STATUS = { aktiv: "laufend", ueberfaellig: "überfällig", beendet: "beendet" };
  var kontoSelect = document.getElementById("v-konto");
  var statusSelect = document.getElementById("v-status");
  var message = document.getElementById("v-message");
  var contracts = [];

  function esc(text) { return api.escapeHtml(text == null ? "" : text); }
  function isoToGerman(iso) { return iso ? iso.slice(8, 10) + "." + iso.slice(5, 7) + "." + iso.slice(0, 4) : "–"; }
  function monthly(contract) { return contract.jahresbetrag / 12; }
  function running(contract) { return contract.status !== "beendet" && !contract.ausgeblendet; }

  function shown(contract) {
    var status = statusSelect.value;
    if (kontoSelect.value && contract.konto !== kontoSelect.value) return false;
    if (status === "ausgeblendet") return contract.ausgeblendet;
    if (contract.ausgeblendet) return false;
    if (status === "alle") return true;
    if (status === "") return contract.status !== "beendet";
    return contract.status === status;
  }

  function flags(contract) {
    var parts = [];
    if (contract.status === "ueberfaellig") parts.push('<span class="badge text-bg-warning" data-flag="ueberfaellig">Überfällig seit ' + esc(isoToGerman(contract.naechste_faelligkeit)) + "</span>");
    if (contract.status === "beendet") parts.push('<span class="badge text-bg-secondary" data-flag="beendet">Beendet</span>');
    contract.preisaenderungen.forEach(function (change) {
      var percent = change.alt ? ((change.neu - change.alt) / change.alt) * 100 : 0;
      parts.push('<span class="badge text-bg-info" data-flag="preisaenderung">Preis ab ' + esc(isoToGerman(change.ab)) + ": " + api.amount(change.alt) + " → " +
        api.amount(change.neu) + " € (" + (percent >= 0 ? "+" : "") + api.amount(percent) + " %)</span>");
    });
    if (contract.bestaetigt) parts.push('<span class="badge text-bg-light border" data-flag="bestaetigt">bestätigt</span>');
    return parts.join(" ");
  }

  function actions(contract) {
    if (!canWrite) return "";
    var others = contracts.filter(function (other) { return other.id !== contract.id && other.art === contract.art && !other.ausgeblendet; });
    var html = '<div class="d-flex flex-wrap gap-2 mt-2 vertrag-aktionen">' +
      '<div class="input-group input-group-sm vertrag-name-form"><input class="form-control" type="text" maxlength="200" aria-label="Neuer Name" value="' + esc(contract.name) + '">' +
      '<button class="btn btn-outline-secondary" type="button" data-action="rename">Umbenennen</button></div>';
    html += contract.status === "beendet"
      ? '<button class="btn btn-sm btn-outline-success" type="button" data-action="confirm">Läuft noch</button>'
      : '<button class="btn btn-sm btn-outline-secondary" type="button" data-action="end">Als beendet markieren</button>';
    html += contract.ausgeblendet
      ? '<button class="btn btn-sm btn-outline-secondary" type="button" data-action="show">Wieder zeigen</button>'
      : '<button class="btn btn-sm btn-outline-secondary" type="button" data-action="hide">Kein Vertrag – ausblenden</button>';
    if (others.length) {
      html += '<div class="input-group input-group-sm vertrag-merge-form"><select class="form-select" aria-label="Zusammenführen mit">' +
        others.map(function (other) { return '<option value="' + other.id + '">' + esc(other.name) + " (" + esc(isoToGerman(other.erste_buchung)) + ")</option>"; }).join("") +
        '</select><button class="btn btn-outline-secondary" type="button" data-action="merge">Hierher zusammenführen</button></div>';
    }
    return html + "</div>";
  }

  function item(contract) {
    var next = !contract.naechste_faelligkeit ? "keine weitere erwartet"
      : (contract.status === "ueberfaellig" ? "ausstehend seit " : "nächste ") + isoToGerman(contract.naechste_faelligkeit);
    return '<li class="list-group-item vertrag" data-id="' + contract.id + '" data-status="' + esc(contract.status) + '">' +
      '<div class="d-flex flex-wrap align-items-baseline gap-2">' +
      '<button class="btn btn-link p-0 fw-semibold text-start vertrag-name" type="button" data-action="bookings" aria-expanded="false">' + esc(contract.name) + "</button>" +
      '<span class="small text-body-secondary">' + esc(RHYTHMUS[contract.rhythmus] || contract.rhythmus) + " · " + esc(next) + (contract.konto ? " · " + esc(contract.konto) : "") + "</span>" +
      '<span class="ms-auto text-nowrap fw-semibold ' + (contract.art === "einnahme" ? "text-success" : "text-danger") + '">' + api.money(contract.betrag) + "</span>" +
      '<span class="small text-body-secondary text-nowrap">' + api.money(contract.jahresbetrag) + " im Jahr</span></div>" +
      '<div class="mt-1">' + flags(contract) + "</div>" +
      '<div class="vertrag-details" hidden>' + actions(contract) + '<div class="vertrag-buchungen mt-2"></div></div></li>';
  }

  function groupCard(title, list) {
    var perMonth = list.filter(running).reduce(function (sum, c) { return sum + monthly(c); }, 0);
    var perYear = list.filter(running).reduce(function (sum, c) { return sum + c.jahresbetrag; }, 0);
    return '<section class="card shadow-sm mb-3 vertrag-kategorie"><div class="card-header d-flex flex-wrap gap-2 align-items-baseline">' +
      '<h3 class="h6 mb-0">' + esc(title) + '</h3><span class="ms-auto small">' + api.money(perMonth) + " je Monat · " + api.money(perYear) + " je Jahr</span></div>" +
      '<ul class="list-group list-group-flush">' + list.map(item).join("") + "</ul></section>";
  }

  function render() {
    var visible = contracts.filter(shown);
    var debits = visible.filter(function (c) { return c.art === "ausgabe"; });
    var byCategory = {};
    debits.forEach(function (c) { (byCategory[c.kategorie] = byCategory[c.kategorie] || []).push(c); });
    var categories = Object.keys(byCategory).sort(function (a, b) { return a.localeCompare(b, "de"); });
    document.getElementById("v-ausgaben").innerHTML = categories.length
      ? categories.map(function (name) { return groupCard(name, byCategory[name]); }).join("")
      : '<p class="text-body-secondary small">Keine Verträge für diese Auswahl.</p>';
    var incomes = visible.filter(function (c) { return c.art === "einnahme"; });
    document.getElementById("v-einnahmen").innerHTML = incomes.length ? groupCard("Einnahmen", incomes) : '<p class="text-body-secondary small">Keine wiederkehrenden Einnahmen für diese Auswahl.</p>';
    var runningDebits = contracts.filter(function (c) { return running(c) && c.art === "ausgabe" && (!kontoSelect.value || c.konto === kontoSelect.value); });
    var runningIncomes = contracts.filter(function (c) { return running(c) && c.art === "einnahme" && (!kontoSelect.value || c.konto === kontoSelect.value); });
    document.getElementById("v-monat").textContent = api.money(runningDebits.reduce(function (s, c) { return s + monthly(c); }, 0));
    document.getElementById("v-jahr").textContent = api.money(runningDebits.reduce(function (s, c) { return s + c.jahresbetrag; }, 0));
    document.getElementById("v-ein").textContent = api.money(runningIncomes.reduce(function (s, c) { return s + monthly(c); }, 0));
    document.getElementById("v-anzahl").textContent = String(runningDebits.length + runningIncomes.length);
  }

  function fillAccounts() {
    var chosen = kontoSelect.value;
    var names = [];
    contracts.forEach(function (c) { if (c.konto && names.indexOf(c.konto) < 0) names.push(c.konto); });
    names.sort(function (a, b) { return a.localeCompare(b, "de"); });
    kontoSelect.length = 1;
    names.forEach(function (name) { kontoSelect.add(new Option(name, name, false, name === chosen)); });
  }

  function load() {
    return api.get("/api/vertraege", { ausgeblendete: 1 }).then(function (list) {
      contracts = list;
      fillAccounts();
      render();
    }).catch(function (error) { api.showMessage(message, error.message); });
  }

  // Opens a contract: the user's choices and its bookings; a second click folds it again.
  function showBookings(entry, id, button) {
    var details = entry.querySelector(".vertrag-details");
    var box = entry.querySelector(".vertrag-buchungen");
    if (!details.hidden) {
      details.hidden = true;
      button.setAttribute("aria-expanded", "false");
      return;
    }
    api.get("/api/vertraege/" + id + "/buchungen").then(function (lines) {
      box.innerHTML = '<table class="table table-sm small mb-0"><thead><tr><th>Datum</th><th>Text</th><th class="text-end">Betrag</th></tr></thead><tbody>' +
        lines.map(function (line) {
          return "<tr><td>" + esc(isoToGerman(line.datum)) + "</td><td>" + esc(line.beschreibung) + '</td><td class="text-end text-nowrap">' + api.money(line.betrag) + "</td></tr>";
        }).join("") + "</tbody></table>";
      details.hidden = false;
      button.setAttribute("aria-expanded", "true");
    }).catch(function (error) { api.showMessage(message, error.message); });
  }

  function change(id, body) {
    api.showMessage(message, "");
    return api.request("PATCH", "/api/vertraege/" + id, body).then(load).catch(function (error) { api.showMessage(message, error.message); });
  }

  root.addEventListener("click", function (event) {
    var button = event.target.closest("[data-action]");
    if (!button) return;
    var entry = button.closest(".vertrag");
    var id = Number(entry.dataset.id);
    switch (button.dataset.action) {
      case "bookings": showBookings(entry, id, button); break;
      case "rename": change(id, { name: entry.querySelector(".vertrag-name-form input").value }); break;
      case "end": change(id, { status: "beendet" }); break;
      case "confirm": change(id, { status: "aktiv" }); break;
      case "hide": change(id, { ausgeblendet: true }); break;
      case "show": change(id, { ausgeblendet: false }); break;
      case "merge": change(id, { zusammenfuehren_mit: Number(entry.querySelector(".vertrag-merge-form select").value) }); break;
    }
  });
  kontoSelect.addEventListener("change", render);
  statusSelect.addEventListener("change", render);
  load();
})();
