// The settings page: tabs that keep their place in the address, rows edited in place, the
// keyword group editor, list filters, and the icon and subcategory changes through the API.
(function () {
  "use strict";
  var api = window.zentavoApi;
  var page = document.getElementById("settings-page");
  if (!page) return;

  // ---- tabs ----------------------------------------------------------------------------
  function showTab(name, remember) {
    var pane = page.querySelector('[data-pane="' + name + '"]');
    if (!pane) return;
    page.querySelectorAll("[data-pane]").forEach(function (node) { node.hidden = node !== pane; });
    page.querySelectorAll("[data-tab]").forEach(function (link) {
      var active = link.getAttribute("data-tab") === name;
      link.classList.toggle("active", active);
      link.setAttribute("aria-selected", active ? "true" : "false");
      if (active && link.scrollIntoView) link.scrollIntoView({ block: "nearest", inline: "nearest" });
    });
    page.setAttribute("data-active-tab", name);
    if (remember) history.replaceState(null, "", "/settings?tab=" + encodeURIComponent(name));
  }
  page.querySelectorAll("[data-tab]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      if (event.ctrlKey || event.metaKey || event.shiftKey) return;
      event.preventDefault();
      showTab(link.getAttribute("data-tab"), true);
    });
  });
  showTab(page.getAttribute("data-active-tab"), false);

  // ---- rows edited in place ------------------------------------------------------------
  page.querySelectorAll("[data-edit-inline]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      var row = link.closest("tr");
      var editor = row && row.nextElementSibling;
      if (!editor || !editor.classList.contains("edit-row")) return;
      event.preventDefault();
      editor.hidden = false;
      var first = editor.querySelector("input:not([type=hidden])");
      if (first) first.focus();
    });
  });
  page.querySelectorAll("[data-edit-cancel]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      var editor = link.closest(".edit-row");
      if (!editor) return;
      event.preventDefault();
      editor.hidden = true;
    });
  });

  // ---- keyword groups -------------------------------------------------------------------
  // A stored rule (JSON groups or one keyword per line) as groups of words and conditions.
  function hasConditions(group) {
    return !!(group.nicht.length || group.von !== "" || group.bis !== "" || group.richtung !== "alle" || group.groesse);
  }

  function amountText(value) { return value === null || value === undefined ? "" : String(value).replace(".", ","); }

  function ruleGroups(text) {
    text = (text || "").trim();
    if (!text) return [];
    if (text.charAt(0) === "[") {
      try {
        return JSON.parse(text).map(function (group) {
          group = group || {};
          return {
            words: group.keywords || [],
            nicht: Array.isArray(group.nicht) ? group.nicht : [],
            von: amountText(group.betrag_von),
            bis: amountText(group.betrag_bis),
            richtung: group.richtung === "einnahme" || group.richtung === "ausgabe" ? group.richtung : "alle",
            groesse: group.betrag_art === "groesse",
          };
        }).filter(function (group) { return group.words.length || hasConditions(group); });
      } catch (e) { /* shown as typed below */ }
    }
    var lines = text.split(/\r?\n/).map(function (line) { return line.trim(); }).filter(Boolean);
    return lines.length ? [{ words: lines, nicht: [], von: "", bis: "", richtung: "alle", groesse: false }] : [];
  }

  function wordsOf(value) {
    return value.split("+").map(function (word) { return word.trim(); }).filter(Boolean);
  }

  // The text the server stores: one word as it is, anything more in the JSON form of the rules;
  // amounts go as typed (the server reads German and English forms and refuses what is none).
  function ruleText(groups) {
    if (groups.length === 1 && groups[0].words.length === 1 && !hasConditions(groups[0])) return groups[0].words[0];
    return "[" + groups.map(function (group) {
      var list = function (words) { return "[" + words.map(function (word) { return JSON.stringify(word); }).join(", ") + "]"; };
      var text = '{"keywords": ' + list(group.words);
      if (group.nicht.length) text += ', "nicht": ' + list(group.nicht);
      if (group.von !== "") text += ', "betrag_von": ' + JSON.stringify(group.von);
      if (group.bis !== "") text += ', "betrag_bis": ' + JSON.stringify(group.bis);
      if (group.groesse) text += ', "betrag_art": "groesse"';
      if (group.richtung !== "alle") text += ', "richtung": ' + JSON.stringify(group.richtung);
      return text + "}";
    }).join(", ") + "]";
  }

  var EMPTY_GROUP = { words: [], nicht: [], von: "", bis: "", richtung: "alle", groesse: false };

  function addGroupInput(box, group, focus) {
    var index = box.querySelectorAll(".kw-group").length;
    var block = document.createElement("div");
    block.className = "kw-group-block mb-1";
    block.innerHTML = '<div class="input-group input-group-sm kw-group"><span class="input-group-text">' + (index === 0 ? "Wörter" : "ODER") + "</span>" +
      '<input class="form-control kw-group-input" aria-label="Schlüsselwörter der Gruppe ' + (index + 1) + '" placeholder="z. B. REWE oder Amazon + Prime">' +
      (index === 0 ? "" : '<button type="button" class="btn btn-outline-secondary kw-remove-group" aria-label="Gruppe entfernen"><i class="bi bi-x-lg"></i></button>') + "</div>" +
      '<details class="kw-conditions small mt-1"><summary>Bedingungen dieser Gruppe</summary><div class="row g-1 mt-1">' +
      '<div class="col-12"><input class="form-control form-control-sm kw-nicht" aria-label="Wörter, die nicht vorkommen dürfen" placeholder="nicht: z. B. online, gutschrift"></div>' +
      '<div class="col-6"><input class="form-control form-control-sm kw-von" inputmode="decimal" aria-label="Betrag von" placeholder="Betrag von, z. B. -50,00"></div>' +
      '<div class="col-6"><input class="form-control form-control-sm kw-bis" inputmode="decimal" aria-label="Betrag bis" placeholder="bis, z. B. -10,00"></div>' +
      '<div class="col-7"><select class="form-select form-select-sm kw-richtung" aria-label="Richtung"><option value="alle">Ein- und Ausgaben</option><option value="einnahme">nur Einnahmen</option><option value="ausgabe">nur Ausgaben</option></select></div>' +
      '<div class="col-5 d-flex align-items-center"><label class="form-check-label"><input type="checkbox" class="form-check-input kw-groesse me-1">ohne Vorzeichen</label></div>' +
      "</div></details>";
    block.querySelector(".kw-group-input").value = group.words.join(" + ");
    block.querySelector(".kw-nicht").value = group.nicht.join(", ");
    block.querySelector(".kw-von").value = group.von;
    block.querySelector(".kw-bis").value = group.bis;
    block.querySelector(".kw-richtung").value = group.richtung;
    block.querySelector(".kw-groesse").checked = group.groesse;
    if (hasConditions(group)) block.querySelector("details").open = true;
    box.appendChild(block);
    if (focus) block.querySelector(".kw-group-input").focus();
    var remove = block.querySelector(".kw-remove-group");
    if (remove) remove.addEventListener("click", function () { block.remove(); });
  }

  function typedGroup(block) {
    return {
      words: wordsOf(block.querySelector(".kw-group-input").value),
      nicht: block.querySelector(".kw-nicht").value.split(",").map(function (word) { return word.trim(); }).filter(Boolean),
      von: block.querySelector(".kw-von").value.trim(),
      bis: block.querySelector(".kw-bis").value.trim(),
      richtung: block.querySelector(".kw-richtung").value,
      groesse: block.querySelector(".kw-groesse").checked,
    };
  }

  page.querySelectorAll(".keyword-rule-form").forEach(function (form) {
    var box = form.querySelector(".kw-groups");
    var hidden = form.querySelector(".kw-rule-value");
    var groups = ruleGroups(box.getAttribute("data-groups"));
    if (!groups.length) groups = [EMPTY_GROUP];
    groups.forEach(function (group) { addGroupInput(box, group, false); });
    form.querySelector(".kw-add-group").addEventListener("click", function () { addGroupInput(box, EMPTY_GROUP, true); });
    form.addEventListener("submit", function (event) {
      var typed = [];
      box.querySelectorAll(".kw-group-block").forEach(function (block) {
        var group = typedGroup(block);
        if (group.words.length || hasConditions(group)) typed.push(group);
      });
      if (!typed.length) {
        event.preventDefault();
        var first = box.querySelector(".kw-group-input");
        first.setCustomValidity("Bitte mindestens ein Schlüsselwort eingeben.");
        first.reportValidity();
        first.addEventListener("input", function () { first.setCustomValidity(""); }, { once: true });
        return;
      }
      hidden.value = ruleText(typed);
    });
  });

  // ---- filters of long lists --------------------------------------------------------------
  page.querySelectorAll("[data-filter-table], [data-filter-list]").forEach(function (input) {
    var table = input.getAttribute("data-filter-table");
    var target = document.querySelector(table || input.getAttribute("data-filter-list"));
    if (!target) return;
    input.addEventListener("input", function () {
      var needle = input.value.trim().toLowerCase();
      var items = table ? target.querySelectorAll("tbody tr[data-mapping-id]") : target.querySelectorAll("[data-filter-item]");
      items.forEach(function (item) { item.hidden = needle !== "" && item.textContent.toLowerCase().indexOf(needle) < 0; });
    });
  });

  // ---- icons ------------------------------------------------------------------------------
  // An icon is an uploaded picture's name, a Bootstrap icon name or an emoji.
  function iconHtml(icon) {
    if (!icon) return '<i class="bi bi-tag text-body-secondary"></i>';
    if (/^[0-9a-f]{12}\.(gif|jpe?g|png|svg|webp)$/.test(icon)) return '<img alt="" src="/api/icons/' + icon + '">';
    if (/^\/api\/icons\/[0-9a-f]{12}\.(gif|jpe?g|png|svg|webp)$/.test(icon)) return '<img alt="" src="' + icon + '">';
    if (/^[a-z0-9-]+$/.test(icon)) return '<i class="bi bi-' + icon + '"></i>';
    return api.escapeHtml(icon);
  }
  page.querySelectorAll(".category-icon[data-icon]").forEach(function (node) { node.innerHTML = iconHtml(node.getAttribute("data-icon")); });

  function reloadOn(tab) { location.assign("/settings?tab=" + tab); }

  var dialogNode = document.getElementById("icon-dialog");
  var dialog = dialogNode && window.bootstrap ? new window.bootstrap.Modal(dialogNode) : null;
  var iconTarget = null;
  var iconText = document.getElementById("icon-text");
  var iconFile = document.getElementById("icon-file");
  var iconMessage = document.getElementById("icon-dialog-message");
  var SUGGESTIONS = ["🛒", "🏠", "🚗", "⛽", "🍽️", "☕", "💊", "🎓", "🎁", "✈️", "🏦", "💰", "📈", "📱", "💡", "🐾", "👕", "🎬", "🏋️", "🧾"];
  var suggestions = document.getElementById("icon-suggestions");
  if (suggestions) {
    SUGGESTIONS.forEach(function (emoji) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-light me-1 mb-1";
      button.textContent = emoji;
      button.addEventListener("click", function () { iconText.value = emoji; });
      suggestions.appendChild(button);
    });
  }

  function saveIcon(icon) {
    var url = "/api/" + iconTarget.kind + "/" + iconTarget.id + "/icon";
    return api.request("PUT", url, { icon: icon }).then(function () { reloadOn(iconTarget.tab); });
  }

  function uploadIcon(file) {
    return api.upload("/api/icons/upload", file).then(function (data) { return data.filename; });
  }

  page.querySelectorAll("[data-icon-edit]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (!dialog) return;
      iconTarget = { kind: button.getAttribute("data-icon-edit"), id: button.getAttribute("data-id"), tab: page.getAttribute("data-active-tab") };
      document.getElementById("icon-dialog-name").textContent = button.getAttribute("data-name");
      iconText.value = button.getAttribute("data-current") || "";
      iconFile.value = "";
      api.showMessage(iconMessage, "");
      dialog.show();
    });
  });
  function failed(error) { api.showMessage(iconMessage, error.message); }
  var saveButton = document.getElementById("icon-save");
  if (saveButton) {
    saveButton.addEventListener("click", function () {
      var file = iconFile.files && iconFile.files[0];
      (file ? uploadIcon(file).then(saveIcon) : saveIcon(iconText.value.trim())).catch(failed);
    });
    document.getElementById("icon-clear").addEventListener("click", function () { saveIcon("").catch(failed); });
  }

  // ---- subcategories ----------------------------------------------------------------------
  var subMessage = document.getElementById("subcategory-message");
  page.querySelectorAll("form.subcategory-add").forEach(function (form) {
    form.addEventListener("submit", function (event) {
      event.preventDefault();
      var name = form.elements.name.value.trim();
      if (!name) return;
      api.post("/api/unterkategorien", { kategorie: form.getAttribute("data-kategorie"), name: name })
        .then(function () { reloadOn("unterkategorien"); })
        .catch(function (error) { api.showMessage(subMessage, error.message); });
    });
  });
  page.querySelectorAll("[data-subcategory-delete]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (!window.confirm("Unterkategorie „" + button.getAttribute("data-name") + "“ wirklich löschen? Die Buchungen behalten ihren Text.")) return;
      api.request("DELETE", "/api/unterkategorien/" + button.getAttribute("data-subcategory-delete"))
        .then(function () { reloadOn("unterkategorien"); })
        .catch(function (error) { api.showMessage(subMessage, error.message); });
    });
  });
})();
