// The controller program PROGRAMZANDRIX: its record, every field in
// declaration order.
//
// Every variable is a value cell; an array is one cell with one flags byte
// after all its elements, so forcing and the retained bit apply to the whole
// array. Arrays are indexed from 1 in the program; element 1 is value[0].
#pragma once

#include <cstddef>

#include "iec_library/ton.h"
#include "runtime/cell.h"

struct PROGRAMZANDRIX {
    // Process cells: the host drives the inputs and watches the outputs.
    plc::Cell<IEC_BOOL> OUT_00;
    plc::Cell<IEC_BOOL> OUT_01;
    plc::Cell<IEC_BOOL> OUT_02;
    plc::Cell<IEC_BOOL> OUT_03;
    plc::Cell<IEC_BOOL> IN_00;
    plc::Cell<IEC_BOOL> IN_01;
    plc::Cell<IEC_BOOL> IN_02;
    plc::Cell<IEC_BOOL> IN_03;
    plc::Cell<IEC_BOOL> IN_04;
    plc::Cell<IEC_BOOL> IN_05;
    plc::Cell<IEC_BOOL> IN_06;
    plc::Cell<IEC_BOOL> IN_07;
    plc::Cell<IEC_BOOL> IN_08;
    plc::Cell<IEC_BOOL> IN_09;
    plc::Cell<IEC_BOOL> IN_10;
    plc::Cell<IEC_BOOL> IN_11;
    plc::Cell<IEC_BOOL> IN_12;
    plc::Cell<IEC_BOOL> IN_13;
    plc::Cell<IEC_BOOL> IN4_21;
    plc::Cell<IEC_BOOL> IN4_22;
    plc::Cell<IEC_BOOL> IN4_23;
    plc::Cell<IEC_BOOL> IN4_24;
    plc::Cell<IEC_BOOL> OUT_04;
    plc::Cell<IEC_BOOL> IN4_25;
    plc::Cell<IEC_BOOL> IN_14;
    plc::Cell<IEC_BOOL> IN_15;
    plc::Cell<IEC_BOOL> OUT_05;
    plc::Cell<IEC_BOOL> IN4_26;
    plc::Cell<IEC_BOOL> IN_16;
    plc::Cell<IEC_BOOL> IN_17;
    plc::Cell<IEC_BOOL> OUT_06;
    plc::Cell<IEC_BOOL> IN4_27;
    plc::Cell<IEC_BOOL> IN_18;
    plc::Cell<IEC_BOOL> IN_19;
    plc::Cell<IEC_BOOL> IN_20;
    plc::Cell<IEC_BOOL> IN4_28;

    // Working cells and the weight table.
    plc::Cell<IEC_BYTE> MODE;
    plc::Cell<IEC_DWORD> INPUT_WORD;
    plc::ArrayCell<IEC_BOOL, 32> INPUT_BITS;
    plc::Cell<IEC_WORD> OUTPUT_WORD;
    plc::ArrayCell<IEC_BOOL, 13> OUTPUT_BITS;
    plc::Cell<IEC_REAL> OUTPUT_REST;
    plc::Cell<IEC_DWORD> STATE;
    plc::ArrayCell<IEC_DWORD, 32> BIT_WEIGHT;

    // The transition and output tables of the three modes.
    plc::ArrayCell<IEC_DWORD, 10> MODE1_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 10> MODE1_IN_MASK;
    plc::ArrayCell<IEC_BYTE, 10> MODE1_REQ_STATE;
    plc::ArrayCell<IEC_BYTE, 10> MODE1_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 7> MODE1_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 7> MODE1_OUT_MASK;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_IN_MASK;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_REQ_STATE;
    plc::ArrayCell<IEC_DWORD, 56> MODE2_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 31> MODE2_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 31> MODE2_OUT_MASK;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_IN_VALUE;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_IN_MASK;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_REQ_STATE;
    plc::ArrayCell<IEC_DWORD, 35> MODE4_NEXT_STATE;
    plc::ArrayCell<IEC_WORD, 22> MODE4_OUT_VALUE;
    plc::ArrayCell<IEC_WORD, 22> MODE4_OUT_MASK;

    // Loop indices.
    plc::Cell<IEC_INT> IDX_WEIGHT;
    plc::Cell<IEC_INT> IDX_PACK;
    plc::Cell<IEC_INT> IDX_ROW;
    plc::Cell<IEC_INT> IDX_OUT;
    plc::Cell<IEC_INT> IDX_UNPACK;

    // Timer coupling cells and presets, in the order of output bits 7 to 12.
    plc::Cell<IEC_BOOL> OUT_07;
    plc::Cell<IEC_BOOL> TMR1_START;
    plc::Cell<IEC_BOOL> TMR1_DONE;
    plc::Cell<IEC_BOOL> TMR2_START;
    plc::Cell<IEC_BOOL> TMR2_DONE;
    plc::Cell<IEC_BOOL> TMR4_START;
    plc::Cell<IEC_BOOL> TMR4_DONE;
    plc::Cell<IEC_BOOL> TMR3_START;
    plc::Cell<IEC_BOOL> TMR3_DONE;
    plc::Cell<IEC_BOOL> TMR5_START;
    plc::Cell<IEC_BOOL> TMR5_DONE;
    plc::Cell<IEC_TIME> TMR1_PRESET;
    plc::Cell<IEC_TIME> TMR2_PRESET;
    plc::Cell<IEC_TIME> TMR4_PRESET;
    plc::Cell<IEC_TIME> TMR3_PRESET;
    plc::Cell<IEC_TIME> TMR5_PRESET;

    // The five on-delay timers.
    TON TMR1;
    TON TMR2;
    TON TMR3;
    TON TMR4;
    TON TMR5;
};

// The record crosses the ABI as RES0__INSTANCE0 and through the debugger's
// cell pointers. No field needs more than 4-byte alignment, so the layout
// below holds for the 32-bit and the 64-bit builds alike.
#define PLC_PIN_FIELD(field, offset) static_assert(offsetof(PROGRAMZANDRIX, field) == (offset))
PLC_PIN_FIELD(OUT_00, 0);
PLC_PIN_FIELD(OUT_01, 2);
PLC_PIN_FIELD(OUT_02, 4);
PLC_PIN_FIELD(OUT_03, 6);
PLC_PIN_FIELD(IN_00, 8);
PLC_PIN_FIELD(IN_01, 10);
PLC_PIN_FIELD(IN_02, 12);
PLC_PIN_FIELD(IN_03, 14);
PLC_PIN_FIELD(IN_04, 16);
PLC_PIN_FIELD(IN_05, 18);
PLC_PIN_FIELD(IN_06, 20);
PLC_PIN_FIELD(IN_07, 22);
PLC_PIN_FIELD(IN_08, 24);
PLC_PIN_FIELD(IN_09, 26);
PLC_PIN_FIELD(IN_10, 28);
PLC_PIN_FIELD(IN_11, 30);
PLC_PIN_FIELD(IN_12, 32);
PLC_PIN_FIELD(IN_13, 34);
PLC_PIN_FIELD(IN4_21, 36);
PLC_PIN_FIELD(IN4_22, 38);
PLC_PIN_FIELD(IN4_23, 40);
PLC_PIN_FIELD(IN4_24, 42);
PLC_PIN_FIELD(OUT_04, 44);
PLC_PIN_FIELD(IN4_25, 46);
PLC_PIN_FIELD(IN_14, 48);
PLC_PIN_FIELD(IN_15, 50);
PLC_PIN_FIELD(OUT_05, 52);
PLC_PIN_FIELD(IN4_26, 54);
PLC_PIN_FIELD(IN_16, 56);
PLC_PIN_FIELD(IN_17, 58);
PLC_PIN_FIELD(OUT_06, 60);
PLC_PIN_FIELD(IN4_27, 62);
PLC_PIN_FIELD(IN_18, 64);
PLC_PIN_FIELD(IN_19, 66);
PLC_PIN_FIELD(IN_20, 68);
PLC_PIN_FIELD(IN4_28, 70);
PLC_PIN_FIELD(MODE, 72);
PLC_PIN_FIELD(INPUT_WORD, 76);
PLC_PIN_FIELD(INPUT_BITS, 84);
PLC_PIN_FIELD(OUTPUT_WORD, 118);
PLC_PIN_FIELD(OUTPUT_BITS, 122);
PLC_PIN_FIELD(OUTPUT_REST, 136);
PLC_PIN_FIELD(STATE, 144);
PLC_PIN_FIELD(BIT_WEIGHT, 152);
PLC_PIN_FIELD(MODE1_IN_VALUE, 284);
PLC_PIN_FIELD(MODE1_IN_MASK, 328);
PLC_PIN_FIELD(MODE1_REQ_STATE, 372);
PLC_PIN_FIELD(MODE1_NEXT_STATE, 383);
PLC_PIN_FIELD(MODE1_OUT_VALUE, 394);
PLC_PIN_FIELD(MODE1_OUT_MASK, 410);
PLC_PIN_FIELD(MODE2_IN_VALUE, 428);
PLC_PIN_FIELD(MODE2_IN_MASK, 656);
PLC_PIN_FIELD(MODE2_REQ_STATE, 884);
PLC_PIN_FIELD(MODE2_NEXT_STATE, 1112);
PLC_PIN_FIELD(MODE2_OUT_VALUE, 1340);
PLC_PIN_FIELD(MODE2_OUT_MASK, 1404);
PLC_PIN_FIELD(MODE4_IN_VALUE, 1468);
PLC_PIN_FIELD(MODE4_IN_MASK, 1612);
PLC_PIN_FIELD(MODE4_REQ_STATE, 1756);
PLC_PIN_FIELD(MODE4_NEXT_STATE, 1900);
PLC_PIN_FIELD(MODE4_OUT_VALUE, 2044);
PLC_PIN_FIELD(MODE4_OUT_MASK, 2090);
PLC_PIN_FIELD(IDX_WEIGHT, 2136);
PLC_PIN_FIELD(IDX_PACK, 2140);
PLC_PIN_FIELD(IDX_ROW, 2144);
PLC_PIN_FIELD(IDX_OUT, 2148);
PLC_PIN_FIELD(IDX_UNPACK, 2152);
PLC_PIN_FIELD(OUT_07, 2156);
PLC_PIN_FIELD(TMR1_START, 2158);
PLC_PIN_FIELD(TMR1_DONE, 2160);
PLC_PIN_FIELD(TMR2_START, 2162);
PLC_PIN_FIELD(TMR2_DONE, 2164);
PLC_PIN_FIELD(TMR4_START, 2166);
PLC_PIN_FIELD(TMR4_DONE, 2168);
PLC_PIN_FIELD(TMR3_START, 2170);
PLC_PIN_FIELD(TMR3_DONE, 2172);
PLC_PIN_FIELD(TMR5_START, 2174);
PLC_PIN_FIELD(TMR5_DONE, 2176);
PLC_PIN_FIELD(TMR1_PRESET, 2180);
PLC_PIN_FIELD(TMR2_PRESET, 2192);
PLC_PIN_FIELD(TMR4_PRESET, 2204);
PLC_PIN_FIELD(TMR3_PRESET, 2216);
PLC_PIN_FIELD(TMR5_PRESET, 2228);
PLC_PIN_FIELD(TMR1, 2240);
PLC_PIN_FIELD(TMR2, 2304);
PLC_PIN_FIELD(TMR3, 2368);
PLC_PIN_FIELD(TMR4, 2432);
PLC_PIN_FIELD(TMR5, 2496);
#undef PLC_PIN_FIELD
static_assert(alignof(PROGRAMZANDRIX) == 4 && sizeof(PROGRAMZANDRIX) == 2560);
