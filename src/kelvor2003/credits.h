// Who made the program, for whom, and where it is documented.
//
// The banner of the dialogue and the heading of the FULL output both name the
// maker and the cooperating agency; they take the words from here so the two
// cannot drift apart.
#pragma once

#include <string_view>

namespace credits {

// Maker of the program and its city (banner and FULL heading).
constexpr std::string_view maker = "Morva Water Science Office, Esker Ford";
// Agency the program was developed with (banner and FULL heading).
constexpr std::string_view agency = "Morva Department of Roads and Bridges";

// Whom to tell about a fault (banner, one record).
constexpr std::string_view fault_contact =
    " Please report program faults to kelvor@wso.morva.example";

// The report that documents the program (FULL heading, five records).
constexpr std::string_view program_report[5] = {
    "Tavel, O.R., and Quill, B.M., 2003, Site-specific estimation of",
    "peak-streamflow frequency for ungaged sites in natural basins",
    "of Morva by a non-fixed-boundary generalized least-squares",
    "regression: Morva Water Science Office Hydrologic Report",
    "03-4107, 58 p.",
};

// The report the station data base comes from (FULL heading, three records).
constexpr std::string_view database_report[3] = {
    "Quill, B.M., 2001, Peak-streamflow frequency data for gaged",
    "stations in Morva through the 1999 water year: Morva Water",
    "Science Office Data Series 01-12, 214 p.",
};

// Where the computation algorithms come from (FULL heading, two records).
constexpr std::string_view algorithm_credit[2] = {
    "GLS computation algorithms after Renn, D.K., 1997, Morva Water",
    "Science Office Technical Memorandum 97-3.",
};

}  // namespace credits
