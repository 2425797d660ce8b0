// The personalities of the one program, chosen by the name it runs under.
#pragma once

int cdrecordMain(int argc, char** argv);
int cdrdaoMain(int argc, char** argv);
int growisofsMain(int argc, char** argv);
int dvdFormatMain(int argc, char** argv);
int mkisofsMain(int argc, char** argv);
int controlMain(int argc, char** argv);
