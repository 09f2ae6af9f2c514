// One colour per category, the same on every page: the dashboard, the charts, the analysis and
// the budget draw a category in the colour given here.
//
// A category's place in the palette comes from its name (a hash), so it does not move when a
// page shows fewer categories. Names that would share a place are set apart along the owner's
// category list, which every page embeds alike (#category-colours); so up to twenty
// categories never share a colour. Beyond the palette, hues spread by the golden angle.
(function () {
  "use strict";
  var PALETTE = [
    "#4363d8", "#e6194b", "#3cb44b", "#f58231", "#911eb4", "#42d4f4", "#f032e6", "#bfef45", "#469990", "#9a6324",
    "#ffe119", "#800000", "#808000", "#000075", "#fabed4", "#dcbeff", "#aaffc3", "#ffd8b1", "#a9a9a9", "#d2b48c",
  ];

  function hash(name) {
    var h = 2166136261;
    for (var i = 0; i < name.length; i++) {
      h ^= name.charCodeAt(i);
      h = Math.imul(h, 16777619) >>> 0;
    }
    return h;
  }

  function extra(index) {
    var hue = Math.round((index * 137.508) % 360);
    return "hsl(" + hue + ", 55%, " + (index % 2 ? 38 : 58) + "%)";
  }

  var assigned = {};
  var taken = {};
  var nextExtra = 0;

  function place(name) {
    if (Object.prototype.hasOwnProperty.call(assigned, name)) return assigned[name];
    var start = hash(name) % PALETTE.length;
    for (var step = 0; step < PALETTE.length; step++) {
      var slot = (start + step) % PALETTE.length;
      if (!taken[slot]) {
        taken[slot] = true;
        assigned[name] = PALETTE[slot];
        return assigned[name];
      }
    }
    assigned[name] = extra(nextExtra++);
    return assigned[name];
  }

  // The owner's categories in a fixed order take their places first, so each gets the same
  // colour whichever of them a page shows, and in whatever order it asks.
  var list = document.getElementById("category-colours");
  if (list) {
    try {
      JSON.parse(list.textContent || "[]").slice().sort().forEach(function (name) { place(String(name)); });
    } catch (ignored) {
      // A list that cannot be read leaves the colours to the names alone.
    }
  }

  window.zentavoColours = {
    forCategory: function (name) { return place(name === null || name === undefined || name === "" ? "Ohne Kategorie" : String(name)); },
    palette: PALETTE.slice(),
  };
})();
