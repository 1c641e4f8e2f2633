// The head every page of the printer's web folder shares: the styles and scripts of the framework's
// pages, written where this script is loaded (in the page's head, before its own scripts run).
document.write(
    '<meta http-equiv="cache-control" content="no-cache">' +
    '<link href="css/bootstrap.min.css" rel="stylesheet"/>' +
    '<link href="css/bootstrap-theme.min.css" rel="stylesheet"/>' +
    '<script src="js/jquery-3.3.1.min.js"><\/script>' +
    '<script src="js/bootstrap.min.js"><\/script>');
