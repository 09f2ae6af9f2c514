// The one editor and the one display form of keyword rules, for every screen that writes a rule
// (the rules tab, the subcategory rules, "Kategorie mit Regel anlegen"): groups of words that
// must all occur, each with its conditions, the groups alternatives. The display form is the one
// the server writes ("(rewe + markt; nicht: online) ODER (penny)"); the server checks what is
// sent and names a condition that does not read.
(function () {
  "use strict";

  // The conditions typed as text: the member the server stores, the field's label and example.
  var TEXT_CONDITIONS = [
    { member: "iban", label: "IBAN der Gegenseite", example: "IBAN der Gegenseite, z. B. DE89 3704 …" },
    { member: "glaeubiger_id", label: "Gläubiger-ID", example: "Gläubiger-ID, z. B. DE98ZZZ09999999999" },
    { member: "mandatsreferenz", label: "Mandatsreferenz", example: "Mandatsreferenz" },
    { member: "konto", label: "Eigenes Konto", example: "Eigenes Konto (IBAN oder Name)" },
  ];

  function emptyGroup() {
    var group = { words: [], nicht: [], von: "", bis: "", richtung: "alle", groesse: false };
    TEXT_CONDITIONS.forEach(function (condition) { group[condition.member] = ""; });
    return group;
  }

  function hasConditions(group) {
    return !!(group.nicht.length || group.von !== "" || group.bis !== "" || group.richtung !== "alle" || group.groesse ||
      TEXT_CONDITIONS.some(function (condition) { return group[condition.member] !== ""; }));
  }

  function amountText(value) { return value === null || value === undefined ? "" : String(value).replace(".", ","); }

  // A stored rule (JSON groups or one keyword per line) as the editor's groups.
  function groupsOf(text) {
    text = (text || "").trim();
    if (!text) return [];
    if (text.charAt(0) === "[") {
      try {
        return JSON.parse(text).map(function (stored) {
          stored = stored || {};
          var group = emptyGroup();
          group.words = Array.isArray(stored.keywords) ? stored.keywords.map(String) : [];
          group.nicht = Array.isArray(stored.nicht) ? stored.nicht.map(String) : [];
          group.von = amountText(stored.betrag_von);
          group.bis = amountText(stored.betrag_bis);
          group.richtung = stored.richtung === "einnahme" || stored.richtung === "ausgabe" ? stored.richtung : "alle";
          group.groesse = stored.betrag_art === "groesse";
          TEXT_CONDITIONS.forEach(function (condition) {
            if (typeof stored[condition.member] === "string") group[condition.member] = stored[condition.member];
          });
          return group;
        }).filter(function (group) { return group.words.length || hasConditions(group); });
      } catch (e) { /* not JSON after all: read as lines below */ }
    }
    var lines = text.split(/\r?\n/).map(function (line) { return line.trim(); }).filter(Boolean);
    if (!lines.length) return [];
    var group = emptyGroup();
    group.words = lines;
    return [group];
  }

  // The text the server stores: one word as it is, anything more in the JSON form of the rules;
  // amounts go as typed (the server reads German and English forms and refuses what is none).
  function ruleText(groups) {
    if (groups.length === 1 && groups[0].words.length === 1 && !hasConditions(groups[0])) return groups[0].words[0];
    // Written as the server writes the JSON form (", " and ": "), member by member.
    return "[" + ruleGroups(groups).map(function (stored) {
      return "{" + Object.keys(stored).map(function (member) {
        var value = stored[member];
        var text = Array.isArray(value) ? "[" + value.map(function (word) { return JSON.stringify(word); }).join(", ") + "]" : JSON.stringify(value);
        return JSON.stringify(member) + ": " + text;
      }).join(", ") + "}";
    }).join(", ") + "]";
  }

  // The groups as the API's objects ({keywords, nicht, betrag_von, ...}).
  function ruleGroups(groups) {
    return groups.map(function (group) {
      var stored = { keywords: group.words };
      if (group.nicht.length) stored.nicht = group.nicht;
      if (group.von !== "") stored.betrag_von = group.von;
      if (group.bis !== "") stored.betrag_bis = group.bis;
      if (group.groesse) stored.betrag_art = "groesse";
      if (group.richtung !== "alle") stored.richtung = group.richtung;
      TEXT_CONDITIONS.forEach(function (condition) {
        if (group[condition.member] !== "") stored[condition.member] = group[condition.member];
      });
      return stored;
    });
  }

  // "1.234,5" and "1234.50" as a number; NaN for what is none (shown as typed).
  function amountValue(text) {
    var compact = String(text).replace(/\s|€/g, "");
    if (compact.indexOf(",") >= 0) compact = compact.replace(/\./g, "").replace(",", ".");
    return /^[+-]?\d+(\.\d+)?$/.test(compact) ? Number(compact) : NaN;
  }

  function euro(text) {
    var value = amountValue(text);
    return isNaN(value) ? String(text) : window.zentavoApi.number(value, 2);
  }

  function inFours(code) { return code.replace(/\s/g, "").toUpperCase().replace(/(.{4})(?=.)/g, "$1 "); }

  // The display form, as the server writes it for the lists.
  function display(groups) {
    var parts = groups.map(function (group) {
      var words = group.words.join(" + ");
      var conditions = [];
      if (group.nicht.length) conditions.push("nicht: " + group.nicht.join(", "));
      var amount = group.groesse ? "Betrag (ohne Vorzeichen)" : "Betrag";
      if (group.von !== "" && group.bis !== "") conditions.push(amount + " " + euro(group.von) + " bis " + euro(group.bis));
      else if (group.von !== "") conditions.push(amount + " ab " + euro(group.von));
      else if (group.bis !== "") conditions.push(amount + " bis " + euro(group.bis));
      if (group.richtung === "einnahme") conditions.push("nur Einnahmen");
      if (group.richtung === "ausgabe") conditions.push("nur Ausgaben");
      if (group.iban) conditions.push("IBAN " + inFours(group.iban));
      if (group.glaeubiger_id) conditions.push("Gläubiger-ID " + group.glaeubiger_id.replace(/\s/g, "").toUpperCase());
      if (group.mandatsreferenz) conditions.push("Mandatsreferenz " + group.mandatsreferenz.trim());
      if (group.konto) conditions.push("Konto " + group.konto.trim());
      var part = [words].concat(conditions).filter(Boolean).join("; ");
      return part || "?";
    });
    return parts.length === 1 ? parts[0] : parts.map(function (part) { return "(" + part + ")"; }).join(" ODER ");
  }

  function wordsOf(value) { return value.split("+").map(function (word) { return word.trim(); }).filter(Boolean); }

  function field(cls, label, placeholder, extra) {
    return '<input class="form-control form-control-sm ' + cls + '" aria-label="' + label + '" placeholder="' + placeholder + '"' + (extra || "") + ">";
  }

  function addGroup(box, group, focus) {
    var index = box.querySelectorAll(".kw-group").length;
    var block = document.createElement("div");
    block.className = "kw-group-block mb-1";
    block.innerHTML = '<div class="input-group input-group-sm kw-group"><span class="input-group-text">' + (index === 0 ? "Wörter" : "ODER") + "</span>" +
      '<input class="form-control kw-group-input" aria-label="Schlüsselwörter der Gruppe ' + (index + 1) + '" placeholder="z. B. REWE oder Amazon + Prime" autocomplete="off">' +
      (index === 0 ? "" : '<button type="button" class="btn btn-outline-secondary kw-remove-group" aria-label="Gruppe entfernen"><i class="bi bi-x-lg"></i></button>') + "</div>" +
      '<details class="kw-conditions small mt-1"><summary>Bedingungen dieser Gruppe</summary><div class="row g-1 mt-1">' +
      '<div class="col-12">' + field("kw-nicht", "Wörter, die nicht vorkommen dürfen", "nicht: z. B. online, gutschrift") + "</div>" +
      '<div class="col-6">' + field("kw-von", "Betrag von", "Betrag von, z. B. -50,00", ' inputmode="decimal"') + "</div>" +
      '<div class="col-6">' + field("kw-bis", "Betrag bis", "bis, z. B. -10,00", ' inputmode="decimal"') + "</div>" +
      '<div class="col-7"><select class="form-select form-select-sm kw-richtung" aria-label="Richtung"><option value="alle">Ein- und Ausgaben</option><option value="einnahme">nur Einnahmen</option><option value="ausgabe">nur Ausgaben</option></select></div>' +
      '<div class="col-5 d-flex align-items-center"><label class="form-check-label"><input type="checkbox" class="form-check-input kw-groesse me-1">ohne Vorzeichen</label></div>' +
      TEXT_CONDITIONS.map(function (condition) {
        return '<div class="col-12">' + field("kw-" + condition.member, condition.label, condition.example, ' autocomplete="off"') + "</div>";
      }).join("") +
      "</div></details>";
    block.querySelector(".kw-group-input").value = group.words.join(" + ");
    block.querySelector(".kw-nicht").value = group.nicht.join(", ");
    block.querySelector(".kw-von").value = group.von;
    block.querySelector(".kw-bis").value = group.bis;
    block.querySelector(".kw-richtung").value = group.richtung;
    block.querySelector(".kw-groesse").checked = group.groesse;
    TEXT_CONDITIONS.forEach(function (condition) { block.querySelector(".kw-" + condition.member).value = group[condition.member]; });
    if (hasConditions(group)) block.querySelector("details").open = true;
    box.appendChild(block);
    if (focus) block.querySelector(".kw-group-input").focus();
    var remove = block.querySelector(".kw-remove-group");
    if (remove) remove.addEventListener("click", function () { block.remove(); box.dispatchEvent(new Event("input", { bubbles: true })); });
    return block;
  }

  function typedGroup(block) {
    var group = emptyGroup();
    group.words = wordsOf(block.querySelector(".kw-group-input").value);
    group.nicht = block.querySelector(".kw-nicht").value.split(",").map(function (word) { return word.trim(); }).filter(Boolean);
    group.von = block.querySelector(".kw-von").value.trim();
    group.bis = block.querySelector(".kw-bis").value.trim();
    group.richtung = block.querySelector(".kw-richtung").value;
    group.groesse = block.querySelector(".kw-groesse").checked;
    TEXT_CONDITIONS.forEach(function (condition) { group[condition.member] = block.querySelector(".kw-" + condition.member).value.trim(); });
    return group;
  }

  // Builds the editor in `box` (its data-groups attribute holds the stored rule to start from),
  // with the button for another group and the rule read back in its display form. The first
  // group's words field takes `options.firstId`.
  function mount(box, options) {
    options = options || {};
    box.innerHTML = "";
    var groupsBox = document.createElement("div");
    groupsBox.className = "kw-groups-list";
    box.appendChild(groupsBox);
    var add = document.createElement("button");
    add.type = "button";
    add.className = "btn btn-link btn-sm px-0 kw-add-group";
    add.innerHTML = '<i class="bi bi-plus-circle me-1"></i>ODER-Gruppe hinzufügen';
    box.appendChild(add);
    var readBack = document.createElement("div");
    readBack.className = "small text-body-secondary kw-read-back";
    readBack.setAttribute("aria-live", "polite");
    box.appendChild(readBack);

    function typed() {
      var groups = [];
      groupsBox.querySelectorAll(".kw-group-block").forEach(function (block) {
        var group = typedGroup(block);
        if (group.words.length || hasConditions(group)) groups.push(group);
      });
      return groups;
    }
    function refresh() {
      var groups = typed();
      readBack.textContent = groups.length ? "Regel: " + display(groups) : "";
    }
    var start = groupsOf(options.stored !== undefined ? options.stored : box.getAttribute("data-groups"));
    if (!start.length) start = [emptyGroup()];
    start.forEach(function (group) { addGroup(groupsBox, group, false); });
    var first = groupsBox.querySelector(".kw-group-input");
    if (options.firstId) first.id = options.firstId;
    add.addEventListener("click", function () { addGroup(groupsBox, emptyGroup(), true); refresh(); });
    box.addEventListener("input", refresh);
    box.addEventListener("change", refresh);
    refresh();

    return {
      // The typed groups, those with neither words nor conditions left out.
      groups: typed,
      text: function () { return ruleText(typed()); },
      apiGroups: function () { return ruleGroups(typed()); },
      // Asks for a word or condition when nothing is typed; false then.
      check: function () {
        if (typed().length) return true;
        first.setCustomValidity("Bitte mindestens ein Schlüsselwort oder eine Bedingung eingeben.");
        first.reportValidity();
        first.addEventListener("input", function () { first.setCustomValidity(""); }, { once: true });
        return false;
      },
      reset: function () {
        groupsBox.innerHTML = "";
        addGroup(groupsBox, emptyGroup(), false);
        first = groupsBox.querySelector(".kw-group-input");
        if (options.firstId) first.id = options.firstId;
        refresh();
      },
    };
  }

  window.zentavoRuleEditor = { groupsOf: groupsOf, ruleText: ruleText, display: display, mount: mount };
})();
