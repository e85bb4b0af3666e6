// The source of the targets that build the shared precompiled headers (varnu_pch, varnu_test_pch);
// their objects are not used.
