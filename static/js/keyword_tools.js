// Keyword rule tools of the settings page: what the category and subcategory rules would change
// (tick the rows to take, then apply), the subcategory rules themselves, and the two-step import
// of category rules from a spreadsheet.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var esc = api.escapeHtml;
  var DONE_KEY = "zentavo.keywordImportDone";

  // ---- rule texts -----------------------------------------------------------------------------
  var rules = window.zentavoRuleEditor;
  // How rules are shown everywhere: the editor's display form, the text itself when it has no groups.
  function ruleDisplay(raw) {
    var groups = rules.groupsOf(raw === null || raw === undefined ? "" : String(raw));
    return groups.length ? rules.display(groups) : String(raw || "");
  }

  // ---- small pieces of markup -------------------------------------------------------------------
  function germanDate(iso) {
    var parts = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso || "");
    return parts ? parts[3] + "." + parts[2] + "." + parts[1] : esc(iso || "");
  }

  function value(text) {
    return text ? esc(text) : '<span class="text-body-secondary">–</span>';
  }

  // "old → new" when the value changes, else the value as it stays.
  function change(before, after) {
    if (before === after) return value(after);
    return '<span class="rule-change">' + (before ? "<del>" + esc(before) + "</del>" : value(before)) +
      '<i class="bi bi-arrow-right" aria-label="wird zu"></i><ins>' + value(after) + "</ins></span>";
  }

  function ruleCell(raw) {
    return '<td class="rule-cell"><span class="kw-display">' + esc(ruleDisplay(raw)) + "</span></td>";
  }

  // A refusal stays visible beside what the user did, also when the box is scrolled away.
  function fail(box, error) {
    api.showMessage(box, error.message);
    if (box && box.scrollIntoView) box.scrollIntoView({ block: "nearest" });
  }

  function plural(n, one, many) { return n + " " + (n === 1 ? one : many); }

  function byId(id) { return document.getElementById(id); }

  // ---- tables of rows with tick boxes ---------------------------------------------------------
  // root holds a tbody, [data-tick] buttons ("alle", "keine") and a [data-count] element;
  // [data-rows-only] parts show only while there are rows. options: render(row) gives the cells
  // after the tick box, describe(total, chosen) the count text, hideEmpty hides the whole root
  // without rows, onChange runs after every change. Every row starts ticked. Thousands of
  // proposals are drawn a page at a time: the ticks are kept per row, not in the page's boxes,
  // so "alle"/"keine" and the apply reach the rows of every page.
  var PAGE_ROWS = 100;
  function TickTable(root, options) {
    this.root = root;
    this.body = root.querySelector("tbody");
    this.count = root.querySelector("[data-count]");
    this.options = options;
    this.rows = [];
    this.ticked = [];
    this.page = 0;
    var table = this;
    root.querySelectorAll("[data-tick]").forEach(function (button) {
      button.addEventListener("click", function () { table.tickAll(button.getAttribute("data-tick") === "all"); });
    });
    this.body.addEventListener("change", function (event) {
      var box = event.target.closest("input[data-row]");
      if (box) table.ticked[Number(box.getAttribute("data-row"))] = box.checked;
      table.changed();
    });
    this.pager = document.createElement("nav");
    this.pager.className = "d-flex align-items-center gap-2 mt-2 small";
    this.pager.setAttribute("aria-label", "Seiten der Vorschau");
    this.pager.setAttribute("data-pages", "");
    this.pager.innerHTML = '<button type="button" class="btn btn-outline-secondary btn-sm" data-page-step="-1" aria-label="Vorherige Seite"><i class="bi bi-chevron-left"></i></button>' +
      '<span data-page-label></span><button type="button" class="btn btn-outline-secondary btn-sm" data-page-step="1" aria-label="Nächste Seite"><i class="bi bi-chevron-right"></i></button>';
    this.body.closest("table").parentNode.after(this.pager);
    this.pager.addEventListener("click", function (event) {
      var button = event.target.closest("[data-page-step]");
      if (!button) return;
      table.page += Number(button.getAttribute("data-page-step"));
      table.draw();
    });
  }
  TickTable.prototype.show = function (rows) {
    this.rows = rows;
    this.ticked = rows.map(function () { return true; });
    this.page = 0;
    this.root.hidden = !rows.length && !!this.options.hideEmpty;
    this.root.querySelectorAll("[data-rows-only]").forEach(function (part) { part.hidden = !rows.length; });
    this.draw();
    this.changed();
  };
  TickTable.prototype.draw = function () {
    var render = this.options.render, ticked = this.ticked;
    var last = Math.max(0, Math.ceil(this.rows.length / PAGE_ROWS) - 1);
    this.page = Math.min(Math.max(this.page, 0), last);
    var first = this.page * PAGE_ROWS;
    this.body.innerHTML = this.rows.slice(first, first + PAGE_ROWS).map(function (row, offset) {
      var index = first + offset;
      return '<tr><td class="col-tick"><input class="form-check-input" type="checkbox"' + (ticked[index] ? " checked" : "") + ' data-row="' + index +
        '" aria-label="Zeile ' + (index + 1) + ' übernehmen"></td>' + render(row) + "</tr>";
    }).join("");
    this.pager.hidden = this.rows.length <= PAGE_ROWS;
    this.pager.classList.toggle("d-none", this.pager.hidden);  // a flex box: the attribute alone does not hide it
    this.pager.querySelector("[data-page-label]").textContent = "Seite " + (this.page + 1) + " von " + (last + 1) + " (Zeilen " +
      api.number(first + 1, 0) + "–" + api.number(Math.min(first + PAGE_ROWS, this.rows.length), 0) + " von " + api.number(this.rows.length, 0) + ")";
    this.pager.querySelector('[data-page-step="-1"]').disabled = this.page === 0;
    this.pager.querySelector('[data-page-step="1"]').disabled = this.page === last;
  };
  TickTable.prototype.tickAll = function (on) {
    this.ticked = this.rows.map(function () { return on; });
    this.body.querySelectorAll("input[data-row]").forEach(function (box) { box.checked = on; });
    this.changed();
  };
  TickTable.prototype.chosen = function () {
    var ticked = this.ticked;
    return this.rows.filter(function (row, index) { return ticked[index]; });
  };
  TickTable.prototype.changed = function () {
    if (this.count) this.count.textContent = this.options.describe(this.rows.length, this.chosen().length);
    if (this.options.onChange) this.options.onChange();
  };

  // ---- previews of what the rules would change ------------------------------------------------
  // Loads the proposals on demand, lets the user tick them and sends the ticked ones; after an
  // apply the preview is loaded again, so what is left shows.
  function proposalTool(options) {
    var root = byId(options.root), button = byId(options.load), message = byId(options.message);
    if (!root || !button) return;
    var applyButton = root.querySelector("[data-apply]");
    var canWrite = options.canWrite;
    var busy = false;
    var table = new TickTable(root, {
      render: options.render,
      describe: function (total, chosen) {
        return total ? plural(total, "Änderung", "Änderungen") + " vorgeschlagen, " + chosen + " ausgewählt" : "Keine Änderungen: alle Buchungen passen schon zu den Regeln.";
      },
      onChange: function () { applyButton.disabled = busy || !canWrite || !table.chosen().length; },
    });

    function load(keepMessage) {
      if (!keepMessage) api.showMessage(message, "");
      button.disabled = true;
      return api.get(options.previewUrl)
        .then(function (rows) { root.hidden = false; table.show(Array.isArray(rows) ? rows : []); })
        .catch(function (error) { fail(message, error); })
        .then(function () { button.disabled = false; });
    }

    button.addEventListener("click", function () { load(false); });
    applyButton.addEventListener("click", function () {
      var chosen = table.chosen();
      if (!chosen.length || !canWrite) return;
      busy = true;
      table.changed();
      api.showMessage(message, "");
      api.post(options.applyUrl, { updates: chosen.map(options.update) })
        .then(function (answer) {
          api.showMessage(message, plural(answer.updated, "Buchung", "Buchungen") + " geändert.", "success");
          busy = false;
          return load(true);
        })
        .catch(function (error) { busy = false; table.changed(); fail(message, error); });
    });
  }

  var tools = document.querySelector(".keyword-tools");
  var subrules = byId("subrules");

  proposalTool({
    root: "kw-preview", load: "kw-preview-load", message: "kw-preview-message",
    canWrite: !!tools && tools.getAttribute("data-can-write") === "1",
    previewUrl: "/api/keyword-preview", applyUrl: "/api/keyword-apply",
    render: function (row) {
      var subcategory = row.neue_unterkategorie ? change(row.alte_unterkategorie, row.neue_unterkategorie) : value(row.alte_unterkategorie);
      return "<td class=\"text-nowrap\">" + germanDate(row.datum) + '</td><td class="booking-text">' + esc(row.beschreibung || "") + "</td>" +
        "<td>" + change(row.alte_kategorie, row.neue_kategorie) + "</td><td>" + subcategory + "</td>" + ruleCell(row.schluesselwort);
    },
    update: function (row) { return { id: row.id, kategorie: row.neue_kategorie, unterkategorie: row.neue_unterkategorie }; },
  });

  proposalTool({
    root: "subrule-preview", load: "subrule-preview-load", message: "subrule-preview-message",
    canWrite: !!subrules && subrules.getAttribute("data-can-write") === "1",
    previewUrl: "/api/subcategory-preview", applyUrl: "/api/subcategory-apply",
    render: function (row) {
      return "<td class=\"text-nowrap\">" + germanDate(row.datum) + '</td><td class="booking-text">' + esc(row.beschreibung || "") + "</td>" +
        "<td>" + value(row.kategorie) + "</td><td>" + change(row.alte_unterkategorie, row.neue_unterkategorie) + "</td>" + ruleCell(row.schluesselwort);
    },
    update: function (row) { return { id: row.id, unterkategorie: row.neue_unterkategorie }; },
  });

  // ---- subcategory rules ----------------------------------------------------------------------
  (function () {
    if (!subrules) return;
    var canWrite = subrules.getAttribute("data-can-write") === "1";
    var form = byId("subrule-form"), formMessage = byId("subrule-form-message");
    var listMessage = byId("subrule-list-message"), filter = byId("subrule-filter");
    var body = byId("subrule-table").querySelector("tbody"), count = byId("subrule-count");

    // The subcategory field suggests the names of the chosen category.
    if (form) {
      var editor = rules.mount(byId("subrule-editor"), { firstId: "subrule-keyword" });
      var category = byId("subrule-kategorie"), names = byId("subrule-subcategory-names");
      var known = Array.prototype.slice.call(byId("subrule-subcategories").content.querySelectorAll("option"));
      var offerNames = function () {
        names.innerHTML = "";
        known.forEach(function (option) {
          if (option.getAttribute("data-kategorie") === category.value) names.appendChild(option.cloneNode(true));
        });
      };
      category.addEventListener("change", offerNames);
      offerNames();

      form.addEventListener("submit", function (event) {
        event.preventDefault();
        var rule = {
          schluesselwort: editor.groups().length ? editor.text() : "",
          kategorie: form.elements.kategorie.value.trim(),
          unterkategorie: form.elements.unterkategorie.value.trim(),
        };
        if (!rule.schluesselwort || !rule.kategorie || !rule.unterkategorie) {
          api.showMessage(formMessage, "Bitte Schlüsselwörter, Kategorie und Unterkategorie angeben.");
          return;
        }
        api.post("/api/keyword-subcategory", rule)
          .then(function (answer) {
            api.showMessage(formMessage, answer.id ? "Regel gespeichert." : "Die vorhandene Regel hat die neue Unterkategorie bekommen.", "success");
            editor.reset();
            byId("subrule-keyword").focus();
            return load();
          })
          .catch(function (error) { fail(formMessage, error); });
      });
    }

    function hitsCell(rule) {
      var last = rule.letzter_treffer ? germanDate(rule.letzter_treffer) : '<span class="text-body-secondary">–</span>';
      return '<td class="text-end text-nowrap">' + esc(String(rule.treffer || 0)) + '<div class="small text-body-secondary">' + last +
        (rule.ruhend ? ' <span class="badge text-bg-warning" title="Seit zwölf Monaten hat diese Regel keine Buchung zugeordnet">ruht</span>' : "") + "</div></td>";
    }

    function row(rule) {
      var actions = canWrite
        ? '<button type="button" class="btn btn-outline-secondary btn-sm" data-move="up" data-id="' + rule.id + '" title="Früher prüfen" aria-label="Früher prüfen"><i class="bi bi-arrow-up"></i></button> ' +
          '<button type="button" class="btn btn-outline-secondary btn-sm" data-move="down" data-id="' + rule.id + '" title="Später prüfen" aria-label="Später prüfen"><i class="bi bi-arrow-down"></i></button> ' +
          '<button type="button" class="btn btn-outline-danger btn-sm" data-delete="' + rule.id + '" title="Löschen" aria-label="Regel löschen"><i class="bi bi-trash"></i></button>'
        : "";
      return '<tr data-rule-id="' + rule.id + '" id="subregel-' + rule.id + '"><td class="rule-cell">' + esc(rule.anzeige || ruleDisplay(rule.schluesselwort)) + "</td><td>" + esc(rule.kategorie) +
        "</td><td>" + esc(rule.unterkategorie) + "</td>" + hitsCell(rule) + '<td class="text-end text-nowrap">' + actions + "</td></tr>";
    }

    var shown = [];
    function load() {
      return api.get("/api/keyword-subcategory", { kategorie: filter.value })
        .then(function (rules) {
          shown = Array.isArray(rules) ? rules : [];
          count.textContent = shown.length;
          body.innerHTML = shown.length ? shown.map(row).join("") : '<tr><td colspan="5" class="text-body-secondary">Noch keine Regeln' + (filter.value ? " für diese Kategorie" : "") + ".</td></tr>";
          // A link of the rule check names a rule by the address: it is shown once the list is there.
          var named = /^#subregel-\d+$/.test(location.hash) && document.getElementById(location.hash.slice(1));
          if (named) {
            named.classList.add("table-warning");
            if (named.scrollIntoView) named.scrollIntoView({ block: "center" });
          }
        })
        .catch(function (error) { fail(listMessage, error); });
    }
    filter.addEventListener("change", function () { api.showMessage(listMessage, ""); load(); });

    // A rule changes places with the neighbour of its own category: only within it the order counts.
    body.addEventListener("click", function (event) {
      var button = event.target.closest("[data-move]");
      if (!button) return;
      var id = Number(button.getAttribute("data-id"));
      var mine = shown.filter(function (item) { return item.id === id; })[0];
      if (!mine) return;
      var same = shown.filter(function (item) { return item.kategorie === mine.kategorie; });
      var at = same.indexOf(mine), other = same[button.getAttribute("data-move") === "up" ? at - 1 : at + 1];
      if (!other) return;
      api.showMessage(listMessage, "");
      api.post("/api/regeln/reihenfolge", { art: "unterkategorie", ids: button.getAttribute("data-move") === "up" ? [mine.id, other.id] : [other.id, mine.id] })
        .then(load)
        .catch(function (error) { fail(listMessage, error); });
    });

    body.addEventListener("click", function (event) {
      var button = event.target.closest("[data-delete]");
      if (!button) return;
      var id = Number(button.getAttribute("data-delete"));
      var rule = shown.filter(function (item) { return item.id === id; })[0];
      var label = rule ? "„" + ruleDisplay(rule.schluesselwort) + "“ (" + rule.kategorie + " → " + rule.unterkategorie + ")" : "";
      if (!window.confirm("Regel " + label + " wirklich löschen?")) return;
      api.showMessage(listMessage, "");
      api.request("DELETE", "/api/keyword-subcategory/" + id)
        .then(load)
        .catch(function (error) { fail(listMessage, error); });
    });

    load();
  })();

  // ---- category rules from a spreadsheet ------------------------------------------------------
  (function () {
    var form = byId("kw-import-form");
    if (!form || !tools) return;
    var canWrite = tools.getAttribute("data-can-write") === "1";
    var message = byId("kw-import-message"), result = byId("kw-import-result"), warnings = byId("kw-import-warnings");
    var applyButton = byId("kw-import-apply"), chosenText = byId("kw-import-chosen"), unchanged = byId("kw-import-unchanged");
    var busy = false;

    function countText(total, chosen) { return total ? chosen + " von " + total + " ausgewählt" : ""; }
    function rest() {
      if (!fresh || !changed) return;
      var n = fresh.chosen().length + changed.chosen().length;
      if (!fresh.rows.length && !changed.rows.length) chosenText.textContent = "Alle Zuordnungen der Datei sind schon so gespeichert.";
      else if (!canWrite) chosenText.textContent = "";
      else chosenText.textContent = n ? plural(n, "Zuordnung wird", "Zuordnungen werden") + " übernommen." : "Nichts ausgewählt.";
      applyButton.disabled = busy || !canWrite || !n;
    }
    var fresh = new TickTable(byId("kw-import-new"), {
      describe: countText, onChange: rest, hideEmpty: true,
      render: function (rule) { return ruleCell(rule.schluesselwort) + "<td>" + value(rule.kategorie) + "</td><td>" + value(rule.unterkategorie) + "</td>"; },
    });
    var changed = new TickTable(byId("kw-import-updated"), {
      describe: countText, onChange: rest, hideEmpty: true,
      render: function (rule) {
        return ruleCell(rule.schluesselwort) + "<td>" + change(rule.alte_kategorie, rule.kategorie) + "</td><td>" + change(rule.alte_unterkategorie, rule.unterkategorie) + "</td>";
      },
    });

    function showPreview(preview) {
      var notes = preview.warnings || [];
      warnings.hidden = !notes.length;
      warnings.querySelector("ul").innerHTML = notes.map(function (text) { return "<li>" + esc(text) + "</li>"; }).join("");
      fresh.show(preview.new || []);
      changed.show(preview.updated || []);
      var same = preview.unchanged || [];
      unchanged.hidden = !same.length;
      unchanged.querySelector("[data-count]").textContent = plural(same.length, "Zuordnung ist", "Zuordnungen sind") + " schon so gespeichert";
      unchanged.querySelector("tbody").innerHTML = same.map(function (rule) {
        return "<tr>" + ruleCell(rule.schluesselwort) + "<td>" + value(rule.kategorie) + "</td><td>" + value(rule.unterkategorie) + "</td></tr>";
      }).join("");
      result.hidden = false;
    }

    function upload(file) { return api.upload("/api/keyword-import-preview", file); }

    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var file = form.elements.file.files && form.elements.file.files[0];
      result.hidden = true;
      if (!file) { api.showMessage(message, "Bitte zuerst eine .xlsx-Datei auswählen."); return; }
      api.showMessage(message, "");
      var submit = form.querySelector("button[type=submit]");
      submit.disabled = true;
      upload(file).then(showPreview)
        .catch(function (error) { fail(message, error); })
        .then(function () { submit.disabled = false; });
    });

    byId("kw-import-reset").addEventListener("click", function () {
      result.hidden = true;
      form.reset();
      api.showMessage(message, "");
    });

    applyButton.addEventListener("click", function () {
      var rows = fresh.chosen().concat(changed.chosen()).map(function (rule) {
        return { schluesselwort: rule.schluesselwort, kategorie: rule.kategorie, unterkategorie: rule.unterkategorie };
      });
      if (!rows.length || !canWrite) return;
      busy = true;
      rest();
      api.post("/api/keyword-import-apply", { rows: rows })
        .then(function (answer) {
          var text = plural(answer.inserted, "Zuordnung", "Zuordnungen") + " neu angelegt, " + plural(answer.updated, "Zuordnung", "Zuordnungen") + " geändert.";
          api.showMessage(message, text, "success");
          // The rule list above is drawn by the server: show it again, the message with it.
          try { sessionStorage.setItem(DONE_KEY, text); } catch (e) { /* the message above has been seen */ }
          location.assign("/settings?tab=zuordnungen");
        })
        .catch(function (error) { busy = false; rest(); fail(message, error); });
    });

    var done = null;
    try { done = sessionStorage.getItem(DONE_KEY); sessionStorage.removeItem(DONE_KEY); } catch (e) { /* no storage: no message */ }
    var pane = byId("pane-zuordnungen");
    if (done && pane) {
      var box = document.createElement("div");
      box.id = "kw-import-done";
      box.setAttribute("role", "status");
      pane.insertBefore(box, pane.firstChild);
      api.showMessage(box, "Import der Zuordnungen: " + done, "success");
    }
  })();
})();
