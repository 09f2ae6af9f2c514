// The booking grid: every booking of the filter at once in a virtual table; cells are edited in
// place and saved one field at a time; a selection takes the bulk actions.
(function () {
  "use strict";
  var holder = document.getElementById("booking-grid");
  if (!holder || typeof Tabulator === "undefined") return;
  var setup = JSON.parse(document.getElementById("grid-data").textContent || "{}");
  var canWrite = holder.getAttribute("data-can-write") === "1";
  var form = document.getElementById("grid-filter");
  var message = document.getElementById("grid-message");
  var api = window.zentavoApi;

  function showError(text) {
    message.textContent = text;
    message.hidden = false;
  }
  function clearError() { message.hidden = true; }
  function send(method, url, body) {
    return api.request(method, url, body, function (status) { return "Speichern fehlgeschlagen (" + status + ")"; });
  }
  function germanDate(value) {
    if (!value) return "";
    var p = String(value).split("-");
    return p.length === 3 ? p[2] + "." + p[1] + "." + p[0] : value;
  }
  function amount(cell) {
    var v = cell.getValue();
    return v ? api.amount(v) : "";
  }
  // ISO dates sort as plain texts. The table's own text sorter compares with the locale's rules,
  // lower-casing both sides every time: a fifth of a second and more for 50,000 bookings.
  function isoDateOrder(a, b) {
    if (!a) return !b ? 0 : -1;
    if (!b) return 1;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) { return { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" }[c]; });
  }

  var editable = function () { return canWrite; };
  var table = new Tabulator(holder, {
    height: "calc(100vh - 320px)",
    layout: "fitColumns",
    responsiveLayout: "hide",
    index: "id",
    // Rows are chosen with their tick box only: a click into a cell edits it.
    selectableRows: canWrite ? "highlight" : false,
    placeholder: "Keine Buchungen für diese Auswahl.",
    initialSort: [{ column: "datum", dir: "desc" }],
    columns: [
      { formatter: "rowSelection", titleFormatter: "rowSelection", hozAlign: "center", headerSort: false, width: 40, visible: canWrite, responsive: 0 },
      { title: "Datum", field: "datum", editor: "date", editable: editable, formatter: function (c) { return germanDate(c.getValue()); }, sorter: isoDateOrder, width: 122, responsive: 0 },
      { title: "Beschreibung", field: "beschreibung", editor: "textarea", editable: editable, minWidth: 160, formatter: "textarea", responsive: 0 },
      { title: "Kategorie", field: "kategorie", editor: "list", editable: editable, editorParams: { values: setup.kategorien || [], autocomplete: true, freetext: true, listOnEmpty: true }, minWidth: 110, responsive: 1 },
      { title: "Unterkat.", field: "kategorie2", editor: "input", editable: editable, minWidth: 100, responsive: 3 },
      { title: "Konto", field: "konto_name", minWidth: 80, responsive: 5,
        tooltip: function (e, c) { return c.getRow().getData().konto || ""; },
        formatter: function (c) {
          var row = c.getRow().getData();
          var html = escapeHtml(c.getValue() || "");
          if (row.umbuchung) html += ' <span class="badge text-bg-secondary-subtle border border-secondary-subtle text-secondary-emphasis">Umbuchung</span>';
          return html;
        } },
      { title: "Soll", field: "soll", editor: "input", editable: editable, hozAlign: "right", formatter: amount, sorter: "number", width: 90, responsive: 0 },
      { title: "Haben", field: "haben", editor: "input", editable: editable, hozAlign: "right", formatter: amount, sorter: "number", width: 90, responsive: 0 },
      { title: "Kommentar", field: "kommentar", editor: "input", editable: editable, minWidth: 100, responsive: 2 },
      { title: "Geschäftl.", field: "geschaeftlich", editor: true, editable: editable, formatter: "tickCross", formatterParams: { crossElement: false }, hozAlign: "center", width: 105, responsive: 4 },
      { title: "", field: "beleg_pfad", headerSort: false, width: 60, hozAlign: "center", responsive: 0,
        formatter: function (c) {
          var row = c.getRow().getData();
          var html = '<a href="/edit/' + row.id + '?return_to=buchungen" title="Bearbeiten" aria-label="Bearbeiten"><i class="bi bi-pencil"></i></a>';
          if (row.beleg_pfad) html = '<a href="/beleg/' + row.id + '" title="Beleg herunterladen" aria-label="Beleg herunterladen"><i class="bi bi-paperclip"></i></a> ' + html;
          return html;
        } },
    ],
  });

  // A refused edit stays in the cell, marked, with the server's reason above the table.
  table.on("cellEdited", function (cell) {
    var row = cell.getRow().getData();
    var field = cell.getField();
    var value = cell.getValue();
    if (field === "geschaeftlich") value = !!value;
    var element = cell.getElement();
    element.classList.remove("cell-refused");
    send("PATCH", "/api/buchungen/" + row.id, { field: field, value: value })
      .then(function (data) {
        clearError();
        if (data && data.regelvorschlag) offerRule(data.regelvorschlag);
        if (field === "soll" || field === "haben") {
          var number = parseFloat(String(value).replace(",", "."));
          cell.getRow().update({ [field]: number });
        }
      })
      .catch(function (failure) {
        element.classList.add("cell-refused");
        element.title = failure.message;
        showError("Nicht gespeichert (" + germanDate(row.datum) + ", " + (row.beschreibung || "") + "): " + failure.message);
      });
  });

  // A correction that completes a rule suggestion offers the rule above the table.
  function offerRule(suggestion) {
    var old = document.querySelector("[data-rule-suggestion='" + suggestion.id + "']");
    if (old) old.remove();
    var notice = document.createElement("div");
    notice.className = "alert alert-info py-2 small d-flex flex-wrap align-items-center gap-2";
    notice.setAttribute("role", "status");
    notice.setAttribute("data-rule-suggestion", suggestion.id);
    var text = document.createElement("span");
    text.className = "me-auto";
    text.textContent = suggestion.hinweis;
    notice.appendChild(text);
    [["annehmen", "btn-primary", "Regel anlegen und anwenden"], ["verwerfen", "btn-outline-secondary", "Nicht vorschlagen"]].forEach(function (choice) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-sm " + choice[1];
      button.setAttribute("data-suggestion-action", choice[0]);
      button.textContent = choice[2];
      notice.appendChild(button);
    });
    message.parentNode.insertBefore(notice, message);
  }

  // A rule taken from a suggestion changed other bookings: the table shows them anew.
  document.addEventListener("zentavo:rule-applied", function () { load(); });

  function query() {
    var params = new URLSearchParams();
    new FormData(form).forEach(function (value, key) { if (value !== "") params.append(key, value); });
    return params.toString();
  }
  function load() {
    clearError();
    document.getElementById("grid-count").textContent = "lädt …";
    api.get("/api/buchungen?" + query())
      .then(function (rows) {
        table.setData(rows);
        document.getElementById("grid-count").textContent = rows.length.toLocaleString("de-DE") + " Buchungen";
        history.replaceState(null, "", "/buchungen?" + query());
      })
      .catch(function () { showError("Buchungen konnten nicht geladen werden."); });
  }
  var timer = null;
  form.addEventListener("input", function () { clearTimeout(timer); timer = setTimeout(load, 300); });
  form.addEventListener("submit", function (event) { event.preventDefault(); load(); });

  var action = document.getElementById("grid-action");
  var apply = document.getElementById("grid-apply");
  var selectedLabel = document.getElementById("grid-selected");
  function refreshBulk() {
    var n = table.getSelectedRows().length;
    selectedLabel.textContent = n + " ausgewählt";
    apply.disabled = n === 0 || !canWrite;
    document.getElementById("grid-kategorie").hidden = action.value !== "kategorie";
    document.getElementById("grid-kategorie2").hidden = action.value !== "kategorie2";
  }
  table.on("rowSelectionChanged", refreshBulk);
  action.addEventListener("change", refreshBulk);
  apply.addEventListener("click", function () {
    var ids = table.getSelectedData().map(function (row) { return row.id; });
    var body = { ids: ids, action: action.value };
    if (action.value === "kategorie" || action.value === "kategorie2") {
      body = { ids: ids, action: "set_field", field: action.value, value: document.getElementById("grid-" + action.value).value || null };
    }
    if (action.value === "delete" && !window.confirm(ids.length + " Buchung(en) wirklich löschen?")) return;
    send("POST", "/api/buchungen/bulk", body)
      .then(function (data) {
        var alert = document.createElement("div");
        alert.className = "alert alert-success py-2 small";
        alert.setAttribute("role", "status");
        alert.textContent = data.affected + " Buchung(en) geändert.";
        message.parentNode.insertBefore(alert, message);
        setTimeout(function () { alert.remove(); }, 4000);
        load();
      })
      .catch(function (failure) { showError(failure.message); });
  });

  // A category (with subcategory) and its keyword rule from the selected bookings, with a live
  // count of the bookings without category that the rule would reach.
  var quickForm = document.getElementById("quick-form");
  if (quickForm) {
    // The one rule editor of every screen (rule_editor.js); its first words field is #quick-rule.
    var quickEditor = window.zentavoRuleEditor.mount(document.getElementById("quick-rule-editor"), { firstId: "quick-rule" });
    var ruleGroups = function () { return quickEditor.apiGroups(); };
    var countTimer = null;
    var countLabel = document.getElementById("quick-count");
    var refreshCount = function () {
      var groups = ruleGroups();
      if (!groups.length) { countLabel.textContent = ""; return; }
      api.get("/api/kategorie-match-count", { rule_groups: JSON.stringify(groups) })
        .then(function (data) { countLabel.textContent = data.count + " Buchung(en) ohne Kategorie passen zu dieser Regel."; })
        .catch(function () { countLabel.textContent = ""; });
    };
    ["input", "change"].forEach(function (kind) {
      document.getElementById("quick-rule-editor").addEventListener(kind, function () { clearTimeout(countTimer); countTimer = setTimeout(refreshCount, 250); });
    });
    document.getElementById("quick-category").addEventListener("show.bs.modal", function () {
      var n = table.getSelectedRows().length;
      document.getElementById("quick-selected").textContent = n ? n + " ausgewählte Buchung(en) erhalten die Kategorie." : "";
      document.getElementById("quick-error").hidden = true;
    });
    quickForm.addEventListener("submit", function (event) {
      event.preventDefault();
      var body = {
        name: document.getElementById("quick-name").value,
        unterkategorie: document.getElementById("quick-sub").value,
        rule_groups: ruleGroups(),
        buchung_ids: table.getSelectedData().map(function (row) { return row.id; }),
        apply_to_all: document.getElementById("quick-all").checked,
      };
      send("POST", "/api/kategorie", body)
        .then(function (data) {
          bootstrap.Modal.getOrCreateInstance(document.getElementById("quick-category")).hide();
          var alert = document.createElement("div");
          alert.className = "alert alert-success py-2 small";
          alert.setAttribute("role", "status");
          alert.textContent = "Kategorie „" + body.name + "“ angelegt; " + data.all_mapped + " weitere Buchung(en) zugeordnet.";
          message.parentNode.insertBefore(alert, message);
          setTimeout(function () { alert.remove(); }, 6000);
          load();
        })
        .catch(function (failure) {
          var box = document.getElementById("quick-error");
          box.textContent = failure.message;
          box.hidden = false;
        });
    });
  }

  // Filters given in the address (from links of other pages) are taken over.
  var initial = new URLSearchParams(location.search);
  // An account of imported bookings that is not among the named accounts is offered as well.
  var konto = form.elements.konto;
  if (konto && initial.get("konto") && !Array.prototype.some.call(konto.options, function (option) { return option.value === initial.get("konto"); })) {
    konto.add(new Option(initial.get("konto"), initial.get("konto")));
  }
  ["year", "month", "konto", "q", "von", "bis"].forEach(function (name) {
    if (initial.has(name) && form.elements[name]) form.elements[name].value = initial.get(name);
  });
  refreshBulk();
  load();
})();
