// The rules tab's order and review: moving a rule up or down, what each rule categorises now,
// the check of the whole set, and the dry runs that "Alle Buchungen neu zuordnen" and applying
// one rule show before they change anything.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var esc = api.escapeHtml;
  var table = document.getElementById("keyword-table");
  if (!table) return;
  var message = document.getElementById("rule-order-message");
  var PAGE_ROWS = 50;

  function germanDate(iso) {
    var parts = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso || "");
    return parts ? parts[3] + "." + parts[2] + "." + parts[1] : esc(iso || "");
  }

  function plural(n, one, many) { return api.count(n, one, many); }

  function ruleRows() { return Array.prototype.slice.call(table.querySelectorAll("tbody tr[data-mapping-id]")); }

  function renumber() {
    ruleRows().forEach(function (row, index) { row.querySelector("[data-rule-rank]").textContent = String(index + 1); });
  }

  // ---- hits ---------------------------------------------------------------------------------
  function loadHits() {
    return api.get("/api/keyword-category").then(function (rules) {
      rules.forEach(function (rule) {
        var row = document.getElementById("regel-" + rule.id);
        if (!row) return;
        row.querySelector("[data-rule-hits]").textContent = api.number(rule.treffer, 0);
        var last = row.querySelector("[data-rule-last]");
        last.innerHTML = (rule.letzter_treffer ? germanDate(rule.letzter_treffer) : '<span class="text-body-secondary">–</span>') +
          (rule.ruhend ? ' <span class="badge text-bg-warning" title="Seit zwölf Monaten hat diese Regel keine Buchung zugeordnet">ruht</span>' : "");
        row.classList.toggle("rule-idle", !!rule.ruhend);
      });
    }).catch(function (error) { api.showMessage(message, error.message); });
  }

  // ---- order ----------------------------------------------------------------------------------
  table.addEventListener("click", function (event) {
    var button = event.target.closest("[data-rule-move]");
    if (!button) return;
    var rows = ruleRows();
    var row = button.closest("tr");
    var from = rows.indexOf(row);
    var to = button.getAttribute("data-rule-move") === "up" ? from - 1 : from + 1;
    if (from < 0 || to < 0 || to >= rows.length) return;
    var ids = rows.map(function (each) { return Number(each.getAttribute("data-mapping-id")); });
    var moved = ids[from];
    ids[from] = ids[to];
    ids[to] = moved;
    api.showMessage(message, "");
    table.querySelectorAll("[data-rule-move]").forEach(function (each) { each.disabled = true; });
    api.post("/api/regeln/reihenfolge", { ids: ids })
      .then(function () {
        if (to < from) rows[to].before(row); else rows[to].after(row);
        renumber();
        loadHits();
        loadCheck();
      })
      .catch(function (error) { api.showMessage(message, error.message); })
      .then(function () { table.querySelectorAll("[data-rule-move]").forEach(function (each) { each.disabled = false; }); });
  });

  // ---- check ----------------------------------------------------------------------------------
  var check = document.getElementById("rule-check");

  function rank(rule) {
    var row = document.getElementById("regel-" + rule.id);
    return row ? row.querySelector("[data-rule-rank]").textContent : String(rule.position);
  }

  // A category rule links to its row here; a subcategory rule to its row in the subcategory tab.
  function ruleLink(rule, sub) {
    var href = sub ? "/settings?tab=unterkategorien#subregel-" + rule.id : "#regel-" + rule.id;
    var label = sub ? esc(rule.anzeige) : "Nr. " + esc(rank(rule)) + ": " + esc(rule.anzeige);
    return '<a href="' + href + '" data-rule-link="' + rule.id + '">' + label + "</a> → " +
      esc(rule.kategorie) + (rule.unterkategorie ? " / " + esc(rule.unterkategorie) : "");
  }

  function loadCheck() {
    if (!check) return Promise.resolve();
    var box = document.getElementById("rule-check-message");
    api.showMessage(box, "");
    return api.get("/api/regeln/pruefung").then(function (found) {
      var any = false, anySub = false;
      check.querySelectorAll("[data-check-list], [data-check-sublist]").forEach(function (part) {
        var sub = part.hasAttribute("data-check-sublist");
        var kind = part.getAttribute(sub ? "data-check-sublist" : "data-check-list");
        var items = (sub ? found.unterkategorien || {} : found)[kind] || [];
        part.hidden = !items.length;
        any = any || items.length > 0;
        if (sub) anySub = anySub || items.length > 0;
        part.querySelector("ul").innerHTML = items.map(function (item) {
          if (kind === "konflikte") {
            return "<li>" + ruleLink(item.regel_a, sub) + " und " + ruleLink(item.regel_b, sub) + ": " + plural(item.buchungen, "gemeinsame Buchung", "gemeinsame Buchungen") + "</li>";
          }
          return "<li>" + ruleLink(item, sub) + "</li>";
        }).join("");
      });
      check.querySelector("[data-check-scope-title]").hidden = !anySub;
      check.querySelector("[data-check-empty]").hidden = any;
    }).catch(function (error) { api.showMessage(box, error.message); });
  }

  var checkButton = document.getElementById("rule-check-load");
  if (checkButton) checkButton.addEventListener("click", function () { loadCheck(); });

  // ---- dry runs ---------------------------------------------------------------------------------
  // "Alle Buchungen neu zuordnen" and the eye button of a rule first show what would change;
  // only "Änderungen übernehmen" changes anything. Bookings edited by hand are listed apart.
  var form = document.getElementById("reload-categories-form");
  var panel = document.getElementById("reload-dry-run");
  if (form && panel) {
    var confirmed = false;
    var changes = [], shown = [], page = 0;
    var tried = null;  // the rule whose dry run is shown; null: all bookings
    var title = panel.querySelector("[data-dry-run-title]");
    var summary = panel.querySelector("[data-dry-run-summary]");
    var groups = panel.querySelector("[data-dry-run-groups]");
    var body = panel.querySelector("[data-dry-run-rows]");
    var pages = panel.querySelector("[data-dry-run-pages]");
    var byHand = panel.querySelector("[data-dry-run-by-hand]");
    var applyButton = panel.querySelector("[data-dry-run-apply]");
    var submitButton = form.querySelector("button[type=submit]");

    var cell = function (text) { return text ? esc(text) : '<span class="text-body-secondary">–</span>'; };
    var changeCell = function (before, after) {
      if (before === after) return "<td>" + cell(after) + "</td>";
      return '<td><span class="rule-change"><del>' + cell(before) + '</del><i class="bi bi-arrow-right" aria-label="wird zu"></i><ins>' + cell(after) + "</ins></span></td>";
    };
    var both = function (side) { return side.kategorie + (side.unterkategorie ? " / " + side.unterkategorie : ""); };

    var ruleLabel = function (id) {
      if (id === null || id === undefined) return "Keine Regel passt (Sonstiges)";
      var row = document.getElementById("regel-" + id);
      if (!row) return "Regel " + id;
      return "Nr. " + row.querySelector("[data-rule-rank]").textContent + ": " + row.querySelector(".kw-display").textContent;
    };

    var drawPage = function () {
      var last = Math.max(0, Math.ceil(shown.length / PAGE_ROWS) - 1);
      page = Math.min(Math.max(page, 0), last);
      body.innerHTML = shown.slice(page * PAGE_ROWS, (page + 1) * PAGE_ROWS).map(function (item) {
        return "<tr><td class=\"text-nowrap\">" + germanDate(item.datum) + '</td><td class="booking-text">' + esc(item.beschreibung) + "</td>" +
          changeCell(item.alt.kategorie, item.neu.kategorie) + changeCell(item.alt.unterkategorie, item.neu.unterkategorie) + "</tr>";
      }).join("");
      // The bar is a flex box: the class, not the attribute alone, hides it.
      pages.hidden = shown.length <= PAGE_ROWS;
      pages.classList.toggle("d-none", pages.hidden);
      pages.querySelector("[data-dry-run-page-label]").textContent = "Seite " + (page + 1) + " von " + (last + 1) + " (" + plural(shown.length, "Buchung", "Buchungen") + ")";
      pages.querySelector('[data-dry-run-page="-1"]').disabled = page === 0;
      pages.querySelector('[data-dry-run-page="1"]').disabled = page === last;
      panel.querySelector("[data-dry-run-rows-box]").hidden = !shown.length;
    };

    var choose = function (key) {
      shown = key === undefined ? changes : changes.filter(function (item) { return String(item.regel_id) === key; });
      page = 0;
      groups.querySelectorAll("[data-dry-run-group]").forEach(function (button) {
        button.classList.toggle("active", button.getAttribute("data-dry-run-group") === (key === undefined ? "*" : key));
      });
      drawPage();
    };

    // The bookings edited by hand the rules would change: shown, never changed (the first page of them).
    var showByHand = function (list) {
      byHand.hidden = !list.length;
      panel.querySelector("[data-dry-run-by-hand-summary]").textContent =
        plural(list.length, "von Hand gesetzte Buchung bekäme", "von Hand gesetzte Buchungen bekämen") + " durch die Regeln etwas anderes; sie bleiben unberührt.";
      panel.querySelector("[data-dry-run-by-hand-rows]").innerHTML = list.slice(0, PAGE_ROWS).map(function (item) {
        return "<tr><td class=\"text-nowrap\">" + germanDate(item.datum) + '</td><td class="booking-text">' + esc(item.beschreibung) + "</td><td>" +
          cell(both(item.alt)) + "</td><td>" + cell(both(item.neu)) + "</td></tr>";
      }).join("") + (list.length > PAGE_ROWS ? '<tr><td colspan="4" class="text-body-secondary">… und ' + plural(list.length - PAGE_ROWS, "weitere", "weitere") + "</td></tr>" : "");
    };

    var show = function (answer) {
      changes = answer.aenderungen || [];
      var counts = {}, order = [];
      changes.forEach(function (item) {
        var key = String(item.regel_id);
        if (!(key in counts)) { counts[key] = 0; order.push(item.regel_id); }
        counts[key] += 1;
      });
      title.textContent = tried === null ? "Vorschau: Alle Buchungen neu zuordnen" : "Vorschau: " + ruleLabel(tried) + " anwenden";
      summary.textContent = (changes.length ? plural(changes.length, "Buchung bekäme", "Buchungen bekämen") + " eine andere Kategorie oder Unterkategorie" : "Keine Buchung würde sich ändern") +
        "; " + plural(answer.unveraendert, "Buchung bleibt, wie sie ist", "Buchungen bleiben, wie sie sind") +
        (answer.manuell ? "; " + plural(answer.manuell, "von Hand gesetzte Buchung bleibt", "von Hand gesetzte Buchungen bleiben") + " unberührt." : ".");
      groups.innerHTML = changes.length && tried === null ? '<button type="button" class="btn btn-outline-primary btn-sm me-1 mb-1" data-dry-run-group="*">Alle <span class="badge text-bg-light">' + changes.length + "</span></button>" +
        order.map(function (id) {
          return '<button type="button" class="btn btn-outline-primary btn-sm me-1 mb-1" data-dry-run-group="' + esc(String(id)) + '">' + esc(ruleLabel(id)) +
            ' <span class="badge text-bg-light">' + counts[String(id)] + "</span></button>";
        }).join("") : "";
      showByHand(answer.von_hand || []);
      applyButton.disabled = !changes.length;
      panel.hidden = false;
      choose(undefined);
      if (panel.scrollIntoView) panel.scrollIntoView({ block: "nearest" });
    };

    var tryRun = function (rule, button) {
      tried = rule;
      api.showMessage(message, "");
      button.disabled = true;
      api.post("/api/regeln/probelauf", rule === null ? {} : { regel_id: rule })
        .then(show)
        .catch(function (error) { api.showMessage(message, error.message); })
        .then(function () { button.disabled = false; });
    };

    form.addEventListener("submit", function (event) {
      if (confirmed) return;
      event.preventDefault();
      tryRun(null, submitButton);
    });
    table.addEventListener("click", function (event) {
      var button = event.target.closest("[data-rule-try]");
      if (!button) return;
      tryRun(Number(button.closest("tr").getAttribute("data-mapping-id")), button);
    });
    groups.addEventListener("click", function (event) {
      var button = event.target.closest("[data-dry-run-group]");
      if (!button) return;
      var key = button.getAttribute("data-dry-run-group");
      choose(key === "*" ? undefined : key);
    });
    pages.addEventListener("click", function (event) {
      var button = event.target.closest("[data-dry-run-page]");
      if (!button) return;
      page += Number(button.getAttribute("data-dry-run-page"));
      drawPage();
    });
    panel.querySelector("[data-dry-run-cancel]").addEventListener("click", function () { panel.hidden = true; });
    applyButton.addEventListener("click", function () {
      applyButton.disabled = true;
      if (tried === null) {
        confirmed = true;
        form.submit();
        return;
      }
      api.post("/api/regeln/anwenden", { regel_id: tried })
        .then(function (answer) {
          panel.hidden = true;
          api.showMessage(message, plural(answer.geaendert, "Buchung", "Buchungen") + " nach „" + ruleLabel(tried) + "“ geändert.", "success");
          loadHits();
          loadCheck();
        })
        .catch(function (error) { applyButton.disabled = false; api.showMessage(message, error.message); });
    });
  }

  loadHits();
  loadCheck();
})();
