// Resource identifiers of VarneloSetup.exe.
#pragma once

#define IDI_VARNELO 1
#define IDR_PICTURE 100
