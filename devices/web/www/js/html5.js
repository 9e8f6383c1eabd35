// Lets old browsers style the HTML5 section elements of the pages.
(function () {
    var names = ["header", "footer", "nav", "section", "article", "aside"];
    for (var i = 0; i < names.length; i++) {
        document.createElement(names[i]);
    }
})();
