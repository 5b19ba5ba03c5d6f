cgi file
